/*
 * Cuts the buffer into tokens in place: both public calls go through scan, which resumes at
 * mPosition, ends the token with a NUL and lets trim clean it. mPending carries over whether a
 * delimiter at the very end still owes an empty token.
 */
#include "libs/runtime/qo_tokenizer.h"

#include <cstring>

namespace {

// NUL is in no set (strchr would find the terminator).
bool inSet(const char* set, char c) {
  return set != nullptr && c != 0 && std::strchr(set, c) != nullptr;
}

}  // namespace

const char* QoTokenizer::next(const char* delimiters, const char* skip, const char* quotes) {
  return scan(delimiters, skip, quotes, false);
}

const char* QoTokenizer::nextUntil(char delimiter, const char* quotes) {
  const char delimiters[2] = {delimiter, 0};
  return scan(delimiters, nullptr, quotes, true);
}

const char* QoTokenizer::scan(const char* delimiters, const char* skip, const char* quotes,
                              bool alwaysPending) {
  const u32 end = mCursor;
  u32 at = mPosition;
  while (at < end && inSet(skip, mBuffer[at])) {
    ++at;
  }
  if (at >= end) {
    mPosition = at;
    if (mPending == 0) {
      return nullptr;
    }
    mPending = 0;
    return mBuffer + end;
  }
  const u32 start = at;
  while (at < end && !inSet(delimiters, mBuffer[at])) {
    // A quoted stretch is stepped over whole, so delimiters inside it do not end the token;
    // without a closing quote it runs to the end of the text.
    if (!inSet(quotes, mBuffer[at])) {
      ++at;
      continue;
    }
    const char quote = mBuffer[at++];
    while (at < end && mBuffer[at] != quote) {
      // The bound check keeps a backslash in the last place from carrying the position past the
      // end.
      at += (mBuffer[at] == '\\' && at + 1 < end) ? 2 : 1;
    }
    if (at < end) {
      ++at;
    }
  }
  if (at >= end) {
    mPosition = end;
    mPending = 0;
    return trim(mBuffer + start, skip, quotes);
  }
  const bool delimiterSkipped = inSet(skip, mBuffer[at]);
  mBuffer[at++] = 0;
  while (at < end && inSet(skip, mBuffer[at])) {
    ++at;
  }
  mPosition = at;
  // With "," as delimiter "a," leaves an empty token pending. "a b " split and skipped at blanks
  // does not, as its last delimiter is itself skippable. The skip loop must run first, so that
  // several trailing blanks also count as the end.
  mPending = (alwaysPending || !(delimiterSkipped && at >= end)) ? 1 : 0;
  return trim(mBuffer + start, skip, quotes);
}

char* QoTokenizer::trim(char* token, const char* skip, const char* quotes) {
  if (token == nullptr) {
    return nullptr;
  }
  size_t length = std::strlen(token);
  if (skip != nullptr && length >= 2) {
    while (length > 1 && inSet(skip, token[length - 1])) {
      token[--length] = 0;
    }
  }
  if (quotes == nullptr || length == 0) {
    return token;
  }
  for (const char* quote = quotes; *quote != 0; ++quote) {
    if (token[0] == *quote && token[length - 1] == *quote) {
      token[length - 1] = 0;
      return token + 1;
    }
  }
  return token;
}
