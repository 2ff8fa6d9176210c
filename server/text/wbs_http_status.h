// HTTP status lines: each known status code with its text (the three-digit code, a
// blank and the reason), written after "HTTP/1.1 " by the response writer and shown by
// the error pages. One table gives both the codes and the texts.
//
//   stream << "HTTP/1.1 " << wbsStatusText(404) << "\r\n";   // "404 Not Found"
#pragma once

#include "libs/runtime/qo_types.h"

#define WBS_STATUSES(X)                                        \
  X(0, "000 Unhandled")                                        \
  X(100, "100 Continue")                                       \
  X(101, "101 Switching Protocols")                            \
  X(102, "102 Processing")                                     \
  X(103, "103 Checkpoint")                                     \
  X(122, "122 Request-URI too long")                           \
  X(200, "200 OK")                                             \
  X(201, "201 Created")                                        \
  X(202, "202 Accepted")                                       \
  X(203, "203 Non-Authoritative Information")                  \
  X(204, "204 No Content")                                     \
  X(205, "205 Reset Content")                                  \
  X(206, "206 Partial Content")                                \
  X(207, "207 Multi-Status")                                   \
  X(208, "208 Already Reported")                               \
  X(226, "226 IM Used")                                        \
  X(300, "300 Multiple Choices")                               \
  X(301, "301 Moved Permanently")                              \
  X(302, "302 Moved Temporarily")                              \
  X(303, "303 See Other")                                      \
  X(304, "304 Not Modified")                                   \
  X(305, "305 Use Proxy")                                      \
  X(306, "306 unused")                                         \
  X(307, "307 Temporary Redirect")                             \
  X(308, "308 Resume Incomplete")                              \
  X(400, "400 Bad Request")                                    \
  X(401, "401 Authorization Required")                         \
  X(402, "402 Payment Required")                               \
  X(403, "403 Forbidden")                                      \
  X(404, "404 Not Found")                                      \
  X(405, "405 Method Not Allowed")                             \
  X(406, "406 Not Acceptable")                                 \
  X(407, "407 Proxy Authentication Required")                  \
  X(408, "408 Request Time-out")                               \
  X(409, "409 Conflict")                                       \
  X(410, "410 Gone")                                           \
  X(411, "411 Length Required")                                \
  X(412, "412 Precondition Failed")                            \
  X(413, "413 Request Entity Too Large")                       \
  X(414, "414 Request-URI Too Large")                          \
  X(415, "415 Unsupported Media Type")                         \
  X(416, "416 Requested Range Not Satisfiable")                \
  X(417, "417 Expectation Failed")                             \
  X(418, "418 I'm a teapot")                                   \
  X(422, "422 Unprocessable Entity")                           \
  X(423, "423 Locked")                                         \
  X(424, "424 Failed Dependency")                              \
  X(425, "425 No code")                                        \
  X(426, "426 Upgrade Required")                               \
  X(428, "428 Precondition Required")                          \
  X(429, "429 Too Many Requests")                              \
  X(431, "431 Request Header Fields Too Large")                \
  X(444, "444 No Response")                                    \
  X(449, "449 Retry With")                                     \
  X(450, "450 Blocked by Windows Parental Controls")           \
  X(499, "499 Client Closed Request")                          \
  X(500, "500 Internal Server Error")                          \
  X(501, "501 Method Not Implemented")                         \
  X(502, "502 Bad Gateway")                                    \
  X(503, "503 Service Temporarily Unavailable")                \
  X(504, "504 Gateway Time-out")                               \
  X(505, "505 HTTP Version Not Supported")                     \
  X(506, "506 Variant Also Negotiates")                        \
  X(507, "507 Insufficient Storage")                           \
  X(508, "508 Loop Detected")                                  \
  X(509, "509 Bandwidth Limit Exceeded")                       \
  X(510, "510 Not Extended")                                   \
  X(511, "511 Network Authentication Required")                \
  X(598, "598 Network read timeout error")                     \
  X(599, "599 Network connect timeout error")

// The status line text of code (a constant); "500 Internal Server Error" for a code
// that is not in the table.
const char* wbsStatusText(u32 code);

// Whether code is in the table.
bool wbsStatusKnown(u32 code);
