// The HTML escaper for outside text: every text that comes from a request, a drive or a
// file goes through it before it enters a page or a page variable.
//
// '<', '>', '&', '"' and '\'' become "&lt;", "&gt;", "&amp;", "&quot;" and "&#39;", so the
// text can stand in element content and in either kind of quoted attribute; '$' becomes
// "&#36;", because the page templates scan inserted text again and an outside "$$(NAME)"
// would otherwise be expanded as a variable. Every other byte is kept, so UTF-8 text
// stays UTF-8 (unlike wbsHtmlEntityEncode, which writes bytes 160 to 255 as Latin-1
// entities).
//
//   page << "<td>";
//   wbsHtmlEscape(page, request.host);   // appends
//   page << "</td>";
#pragma once

class QoStream;

// Appends the escaped form of text to out; null text writes nothing.
void wbsHtmlEscape(QoStream& out, const char* text);
