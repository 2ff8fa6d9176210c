// HTML character entities: the 96 entities of HTML 4 for ISO 8859-1 (nbsp to yuml,
// bytes 160 to 255) and quot, apos, amp, lt and gt, each standing for its byte.
//
// The request parser decodes entities in the request target; encoding is the Latin-1
// form of old pages. To make outside text safe for a page use wbsHtmlEscape instead:
// the encoder writes bytes 160 to 255 as entities and so breaks UTF-8 text.
//
//   QoCbuf text;
//   wbsHtmlEntityDecode(text, "a&lt;b&#65;");   // "a<bA"
//
// The name index is built once at its first use (a function-local static, which C++
// builds under its own lock); everything here is reentrant.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// Entity names with their bytes, in table order.
#define WBS_HTML_ENTITIES(X) \
  X(nbsp, 160)   \
  X(iexcl, 161)  \
  X(cent, 162)   \
  X(pound, 163)  \
  X(curren, 164) \
  X(yen, 165)    \
  X(brvbar, 166) \
  X(sect, 167)   \
  X(uml, 168)    \
  X(copy, 169)   \
  X(ordf, 170)   \
  X(laquo, 171)  \
  X(not, 172)    \
  X(shy, 173)    \
  X(reg, 174)    \
  X(macr, 175)   \
  X(deg, 176)    \
  X(plusmn, 177) \
  X(sup2, 178)   \
  X(sup3, 179)   \
  X(acute, 180)  \
  X(micro, 181)  \
  X(para, 182)   \
  X(middot, 183) \
  X(cedil, 184)  \
  X(sup1, 185)   \
  X(ordm, 186)   \
  X(raquo, 187)  \
  X(frac14, 188) \
  X(frac12, 189) \
  X(frac34, 190) \
  X(iquest, 191) \
  X(Agrave, 192) \
  X(Aacute, 193) \
  X(Acirc, 194)  \
  X(Atilde, 195) \
  X(Auml, 196)   \
  X(Aring, 197)  \
  X(AElig, 198)  \
  X(Ccedil, 199) \
  X(Egrave, 200) \
  X(Eacute, 201) \
  X(Ecirc, 202)  \
  X(Euml, 203)   \
  X(Igrave, 204) \
  X(Iacute, 205) \
  X(Icirc, 206)  \
  X(Iuml, 207)   \
  X(ETH, 208)    \
  X(Ntilde, 209) \
  X(Ograve, 210) \
  X(Oacute, 211) \
  X(Ocirc, 212)  \
  X(Otilde, 213) \
  X(Ouml, 214)   \
  X(times, 215)  \
  X(Oslash, 216) \
  X(Ugrave, 217) \
  X(Uacute, 218) \
  X(Ucirc, 219)  \
  X(Uuml, 220)   \
  X(Yacute, 221) \
  X(THORN, 222)  \
  X(szlig, 223)  \
  X(agrave, 224) \
  X(aacute, 225) \
  X(acirc, 226)  \
  X(atilde, 227) \
  X(auml, 228)   \
  X(aring, 229)  \
  X(aelig, 230)  \
  X(ccedil, 231) \
  X(egrave, 232) \
  X(eacute, 233) \
  X(ecirc, 234)  \
  X(euml, 235)   \
  X(igrave, 236) \
  X(iacute, 237) \
  X(icirc, 238)  \
  X(iuml, 239)   \
  X(eth, 240)    \
  X(ntilde, 241) \
  X(ograve, 242) \
  X(oacute, 243) \
  X(ocirc, 244)  \
  X(otilde, 245) \
  X(ouml, 246)   \
  X(divide, 247) \
  X(oslash, 248) \
  X(ugrave, 249) \
  X(uacute, 250) \
  X(ucirc, 251)  \
  X(uuml, 252)   \
  X(yacute, 253) \
  X(thorn, 254)  \
  X(yuml, 255)   \
  X(quot, 34)    \
  X(apos, 39)    \
  X(amp, 38)     \
  X(lt, 60)      \
  X(gt, 62)

// The number of entities in the table.
extern const u32 wbsHtmlEntityCount;

// The entity name of byte, or null when the byte has none.
const char* wbsHtmlEntityName(u8 byte);

// Clears out, then writes text with every byte that has an entity as "&" name ";".
void wbsHtmlEntityEncode(QoStream& out, const char* text);

// The byte of the entity at *cursor (which points at its '&') and *cursor moved past its
// ';'; 0 with *cursor unchanged when none starts there. An entity is '&' then either '#'
// and two or three decimal digits (a value from 1 to 255) or a table name of at most 9
// characters, and then ';'.
u8 wbsHtmlDecodeEntity(const char** cursor);

// Clears out, then writes text with every entity replaced by its byte; a '&' that starts
// none is copied like any other byte. Always true.
bool wbsHtmlEntityDecode(QoStream& out, const char* text);
