// The request tables of the parser's tests, shared with the wire tests that send the
// same bytes to a running server: the limits, framing and header rows with the parse
// result each gives, and a corpus of request-smuggling texts. The rows assume the parse
// settings of the tests: the banned user agent "EvilBot" and at most 1000 body bytes.
#pragma once

#include <string>

#include "libs/runtime/qo_types.h"
#include "server/wbs_request_parse.h"

namespace wbs_request_cases {

inline constexpr const char* kBannedAgentPattern = "EvilBot";
inline constexpr u32 kMaxContentLength = 1000;

inline std::string headerLines(u32 count) {
  std::string lines;
  for (u32 i = 0; i < count; ++i)
    lines += "X-Line-" + std::to_string(i) + ": v\r\n";
  return lines;
}

// A header line of exactly length characters.
inline std::string lineOf(u32 length) {
  std::string line = "X-Long: ";
  line.append(length - line.size(), 'a');
  return line + "\r\n";
}

struct Case {
  const char* name;
  std::string bytes;
  WbsParseResult result;
  u32 status;
  // The reader was closed by a port abuse.
  bool abused;
};

inline const std::string kGet = "GET / HTTP/1.1\r\n";

inline const Case kCases[] = {
    {"request line with arguments", "GET /a?b=1 HTTP/1.1\r\n\r\n", WBS_PARSE_OK, 0, false},
    {"request line without version", "GET /a\r\n\r\n", WBS_PARSE_OK, 0, false},
    {"LF line ends", "GET /a\nHost: x\n\n", WBS_PARSE_OK, 0, false},
    {"refused method", "PUT /x HTTP/1.1\r\nHost: h\r\n\r\n", WBS_PARSE_OK, 0, false},
    {"98 header lines", kGet + headerLines(98) + "\r\n", WBS_PARSE_OK, 0, false},
    {"99 header lines", kGet + headerLines(99) + "\r\n", WBS_PARSE_GIVE_UP, 0, true},
    {"100 header lines", kGet + headerLines(100) + "\r\n", WBS_PARSE_GIVE_UP, 0, true},
    {"1024 characters", kGet + lineOf(1024) + "\r\n", WBS_PARSE_OK, 0, false},
    {"1025 characters", kGet + lineOf(1025) + "\r\n", WBS_PARSE_GIVE_UP, 0, true},
    {"no line feed ever", kGet + std::string(5000, 'a'), WBS_PARSE_GIVE_UP, 0, true},
    {"byte 0x80 in a header", kGet + "X: \x80\r\n\r\n", WBS_PARSE_GIVE_UP, 0, true},
    {"NUL in a header", kGet + std::string("X: a\0b\r\n\r\n", 10), WBS_PARSE_GIVE_UP, 0, true},
    {"binary body with the head",
     "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n" + std::string("\x80\0\xff\x01", 4), WBS_PARSE_OK, 0,
     false},
    {"head cut short", kGet + "Host: x\r\n", WBS_PARSE_GIVE_UP, 0, false},
    {"nothing at all", "", WBS_PARSE_GIVE_UP, 0, false},
    {"banned user agent", kGet + "User-Agent: EvilBot/1\r\n\r\n", WBS_PARSE_GIVE_UP, 0, true},
    {"allowed user agent", kGet + "User-Agent: curl/8\r\n\r\n", WBS_PARSE_OK, 0, false},
    {"Content-Length 0", kGet + "Content-Length: 0\r\n\r\n", WBS_PARSE_OK, 0, false},
    {"Content-Length 5", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", WBS_PARSE_OK, 0, false},
    {"short body then close", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", WBS_PARSE_GIVE_UP, 0, false},
    {"Content-Length -1", kGet + "Content-Length: -1\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"Content-Length +5", kGet + "Content-Length: +5\r\n\r\nhello", WBS_PARSE_REFUSED, 400, false},
    {"Content-Length 5abc", kGet + "Content-Length: 5abc\r\n\r\nhello", WBS_PARSE_REFUSED, 400, false},
    {"Content-Length empty", kGet + "Content-Length: \r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"Content-Length list", kGet + "Content-Length: 5, 5\r\n\r\nhello", WBS_PARSE_REFUSED, 400, false},
    {"two different lengths", kGet + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
     WBS_PARSE_REFUSED, 400, false},
    {"two equal lengths", kGet + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", WBS_PARSE_OK, 0,
     false},
    {"at the bound", kGet + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'), WBS_PARSE_OK, 0, false},
    {"over the bound", kGet + "Content-Length: 1001\r\n\r\n", WBS_PARSE_REFUSED, 413, false},
    {"beyond 32 bits", kGet + "Content-Length: 99999999999999999999999\r\n\r\n", WBS_PARSE_REFUSED, 413,
     false},
    {"Transfer-Encoding", kGet + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", WBS_PARSE_REFUSED, 501,
     false},
    {"blank before the colon", kGet + "Host : x\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"folded line", kGet + "X-A: 1\r\n  more\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"two Host fields", kGet + "Host: a\r\nHost: b\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"bare CR in a field", kGet + "X: a\rContent-Length: 5\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"empty field name", kGet + ": x\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"NUL in the path", "GET /a%00.txt HTTP/1.1\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"line feed in the path", "GET /a%0Ab HTTP/1.1\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"entity line feed in the path", "GET /a&#10;b HTTP/1.1\r\n\r\n", WBS_PARSE_REFUSED, 400, false},
    {"Expect over the bound", kGet + "Expect: 100-continue\r\nContent-Length: 5000\r\n\r\n",
     WBS_PARSE_REFUSED, 413, false},
    {"Expect with the body held", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok",
     WBS_PARSE_OK, 0, false},
};

// Request smuggling and malformed framing, after the public corpora of such attacks
// (the CL.TE, TE.CL and TE.TE families and their obfuscated Transfer-Encoding forms).
// Each text would make a lenient parser see a second, smuggled request.
inline const char* const kSmuggling[] = {
    "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 13\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
    "GET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n"
    "SMUGGLED\r\n0\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nX: y\r\n\tTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /a HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding:\tchunked\r\n\r\n0\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding\r\n: chunked\r\n\r\n0\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-encoding: identity\r\n\r\n0\r\n\r\n"
    "GET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 27\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length : 27\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 0x1b\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 27 27\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: -27\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 4294967323\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length:\r\n 27\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nFoo: bar\rContent-Length: 27\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "GET / HTTP/1.1\r\nContent-Length: 27\r\n\r\n",
    "GET / HTTP/1.1\r\nX: \0\r\nContent-Length: 0\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
    "GET /%00/ HTTP/1.1\r\n\r\nGET /admin HTTP/1.1\r\n\r\n",
};

}  // namespace wbs_request_cases
