// libFuzzer target of the request parser: each input is handed to one line reader as if
// a client had sent it and closed, and parsed request after request, as the connection
// loop does, until a parse does not give a request. Whatever the bytes, nothing may
// crash or read outside a buffer, and every request handed on must keep the parser's
// promises: a path without control bytes, a body no longer than the bound and of its
// stated length, a refusal only with 400, 413 or 501, and never more bytes consumed than
// were sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_request_parse.h"
#include "server/wbs_transaction.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

WbsParseSettings& settings() {
  static WbsParseSettings made = [] {
    WbsParseSettings s;
    s.maxContentLength = 4096;
    s.addBannedUserAgent("EvilBot");
    return s;
  }();
  return made;
}

void checkRequest(const WbsHttpRequest& request) {
  if (request.path) {
    for (const char* c = request.path; *c; ++c)
      check(static_cast<u8>(*c) >= 0x20 && *c != 0x7F);
  }
  check(request.contentLength >= 0 && static_cast<u32>(request.contentLength) <= settings().maxContentLength);
  check((request.contentLength == 0) == (request.content == nullptr));
  if (request.content)
    check(request.content[request.contentLength] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser's reports of hostile input would drown the fuzzer's own output.
  qoErr.removeSink(qoStderrSink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20)
    return 0;
  WbsLineReader reader(nullptr);
  reader.inject(reinterpret_cast<const char*>(data), static_cast<u32>(size));
  WbsHttpTransaction tx;
  for (u32 requests = 0; requests <= size; ++requests) {
    tx.reset();
    WbsParseResult result = wbsParseRequest(settings(), reader, &tx, nullptr);
    check(reader.unreadLength() <= size);
    if (result == WBS_PARSE_REFUSED) {
      u32 status = tx.response()->status;
      check(status == 400 || status == 413 || status == 501);
      break;
    }
    if (result != WBS_PARSE_OK)
      break;
    checkRequest(*tx.request());
  }
  return 0;
}
