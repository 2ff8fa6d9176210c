// libFuzzer target of the server's text coders. Each input, cut at its first NUL, is
// parsed as a request target, entity-decoded, base64-decoded, percent-decoded and looked
// up as a header name; the whole input also goes through base64 and entity encoding and
// back. Whatever the bytes, nothing may crash or read outside a buffer, the parts of a
// Url must lie inside its text, decoders may never grow a text (base64 by a quarter),
// a name index may only answer a name equal to the text, and every round trip must give
// back its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "server/text/wbs_base64.h"
#include "server/text/wbs_html_entity.h"
#include "server/text/wbs_html_escape.h"
#include "server/text/wbs_http_names.h"
#include "server/text/wbs_link.h"
#include "server/text/wbs_percent.h"
#include "server/text/wbs_url.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool inside(const char* text, const Url& url) {
  return text >= url.text() && text <= url.text() + Url::kMaxTargetLength;
}

void checkUrl(const char* text) {
  Url url(text);
  check(url.rawLength() <= Url::kMaxTargetLength);
  check(url.path() != nullptr && inside(url.path(), url));
  check(url.scheme() == nullptr || inside(url.scheme(), url));
  check(url.server() == nullptr || inside(url.server(), url));
  for (u32 i = 0; i < url.argumentCount(); ++i) {
    check(inside(url.argumentName(i), url));
    check(url.argumentValue(i) == nullptr || inside(url.argumentValue(i), url));
  }
  QoCbuf dump;
  dump << url;
  QoCbuf link;
  link << WbsLink(url.server(), url.port(), url.path(), url.argument("label"));
  // Past "<a href=\"", the only quote closes the attribute and the only '<' opens "</a>".
  const char* anchor = link.buffer() + 9;
  check(std::strchr(anchor, '"') == std::strrchr(anchor, '"'));
  check(std::strchr(anchor, '<') == std::strrchr(link.buffer(), '<'));
  check(std::strchr(anchor, '$') == nullptr);
}

void checkDecoders(const char* text, u32 length) {
  QoCbuf out;
  wbsHtmlEntityDecode(out, text);
  check(out.cursor() <= length);
  wbsBase64Decode(out, text);
  check(out.cursor() <= length * 3 / 4 + 1);
  out.clear();
  check(wbsPercentDecode(out, text, length) <= length);
  WbsHeader header = wbsLookupHeaderName(text);
  check(header == WBS_HEADER_INVALID || std::strcmp(wbsHeaderName(header), text) == 0);
  WbsMethod method = wbsLookupMethod(text);
  check(method == WBS_METHOD_INVALID || std::strcmp(wbsMethodName(method), text) == 0);
  QoCbuf escaped;
  wbsHtmlEscape(escaped, text);
  check(std::strpbrk(escaped.buffer(), "<>\"'$") == nullptr);
}

void checkRoundTrips(const uint8_t* data, size_t size, const char* text, u32 length) {
  QoCbuf encoded;
  QoCbuf decoded;
  if (size > 0) {
    wbsBase64Encode(encoded, data, static_cast<u32>(size));
    check(wbsBase64Decode(decoded, encoded.buffer()));
    check(decoded.cursor() == size && std::memcmp(decoded.buffer(), data, size) == 0);
  }
  wbsHtmlEntityEncode(encoded, text);
  wbsHtmlEntityDecode(decoded, encoded.buffer());
  check(decoded.cursor() == length && std::memcmp(decoded.buffer(), text, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) {
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  const u32 length = static_cast<u32>(std::strlen(text.c_str()));
  checkUrl(text.c_str());
  checkDecoders(text.c_str(), length);
  checkRoundTrips(data, size, text.c_str(), length);
  return 0;
}
