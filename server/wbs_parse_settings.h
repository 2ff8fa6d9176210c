// WbsParseSettings: what the request parser reads from the server's configuration, in
// one place, so that the parser can run (in tests, the fuzzer and the benchmark) without
// a whole server. The server fills it while it is built and only reads it afterwards:
// worker threads parse concurrently without a lock.
//
//   WbsParseSettings settings;
//   settings.addBannedUserAgent("EvilBot");           // "bannedUserAgents"
//   settings.maxContentLength = 1 << 20;              // "maxContentLength"
#pragma once

#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_types.h"

struct WbsParseSettings {
  // 16 MiB: a body is held in memory whole, so it needs a bound; larger uploads are
  // answered 413.
  static constexpr u32 kDefaultMaxContentLength = 16u << 20;

  // Compiles pattern and appends it; false, with a line on qoErr, when it does not
  // compile (the list stays as it was).
  bool addBannedUserAgent(const char* pattern);

  // The largest Content-Length accepted.
  u32 maxContentLength = kDefaultMaxContentLength;
  // Searched, unanchored and in order, in every User-Agent value; a match is a port
  // abuse.
  QoOwnedVector<QoRegex> bannedUserAgents;
  // Answer "Expect: 100-continue" with an interim "100 Continue" before the body is read.
  bool answerExpectContinue = true;
};
