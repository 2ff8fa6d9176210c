#include "server/text/wbs_url.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qou_escape.h"
#include "server/text/wbs_percent.h"

namespace {

// The length of text up to its first blank (or its end), at most limit.
u32 lengthToBlank(const char* text, u32 limit) {
  u32 length = 0;
  while (length < limit && text[length] != 0 && text[length] != ' ') {
    ++length;
  }
  return length;
}

// The offset of the first c in text[from, length), or length.
u32 find(const char* text, u32 from, u32 length, char c) {
  const void* at = from < length ? std::memchr(text + from, c, length - from) : nullptr;
  return at == nullptr ? length : static_cast<u32>(static_cast<const char*>(at) - text);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void writeEscaped(QoStream& stream, const char* text) {
  QoCbuf escaped;
  stream << qouEscape(escaped, text, false);
}

}  // namespace

UrlArgs::UrlArgs(const char* text) {
  if (text == nullptr) {
    return;
  }
  decodeIntoText(text, lengthToBlank(text, 0xFFFFFFFFu));
  splitArguments(mText.buffer(), mText.cursor());
}

void UrlArgs::setText(const char* text) {
  mNames.clear();
  mValues.clear();
  decodeIntoText(text, text == nullptr ? 0 : lengthToBlank(text, 0xFFFFFFFFu));
}

void UrlArgs::decodeIntoText(const char* source, u32 length) {
  mText.clear();
  if (source != nullptr) {
    wbsPercentDecode(mText, source, length);
  }
}

void UrlArgs::splitArguments(char* text, u32 length) {
  if (length == 0) {
    return;
  }
  u32 at = 0;
  while (true) {
    u32 end = find(text, at, length, '&');
    u32 equals = find(text, at, end, '=');
    text[end < length ? end : length] = 0;
    mNames.push_back(text + at);
    if (equals < end) {
      text[equals] = 0;
      mValues.push_back(text + equals + 1);
    } else {
      mValues.push_back(nullptr);
    }
    if (end >= length) {
      return;
    }
    at = end + 1;
  }
}

const char* UrlArgs::argument(const char* name) const {
  if (name == nullptr) {
    return nullptr;
  }
  for (u32 i = 0; i < mNames.count(); ++i) {
    if (std::strcmp(mNames[i], name) == 0) {
      return mValues[i];
    }
  }
  return nullptr;
}

Url::Url(const char* target) {
  if (target == nullptr) {
    return;
  }
  decodeIntoText(target, lengthToBlank(target, kMaxTargetLength));
  mRaw.write(mText.buffer(), mText.cursor());
  char* text = mText.buffer();
  const u32 length = mText.cursor();
  u32 at = 0;
  u32 colon = find(text, 0, length, ':');
  if (length > 0 && text[0] != '/' && colon < length) {
    text[colon] = 0;
    mScheme = text;
    at = colon + 1;
  }
  if (at + 1 < length && text[at] == '/' && text[at + 1] == '/') {
    at = cutServer(text, at, length);
  }
  mPath = text + at;
  u32 question = find(text, at, length, '?');
  if (question < length) {
    text[question] = 0;
    splitArguments(text + question + 1, length - question - 1);
  }
}

u32 Url::cutServer(char* text, u32 at, u32 length) {
  u32 start = at + 2;
  u32 end = start;
  while (end < length && text[end] != '/' && text[end] != ':') {
    ++end;
  }
  // The server moves two places forward, into the "//", so that it can be ended without
  // overwriting the '/' that begins the path.
  std::memmove(text + at, text + start, end - start);
  text[at + (end - start)] = 0;
  mServer = text + at;
  if (end >= length || text[end] != ':') {
    return end;
  }
  u32 port = 0;
  for (++end; end < length && isDigit(text[end]); ++end) {
    u32 digit = static_cast<u32>(text[end] - '0');
    // Saturated, so that no long digit string wraps round to a port such as 80.
    port = port > (0xFFFFFFFFu - digit) / 10 ? 0xFFFFFFFFu : port * 10 + digit;
  }
  mPort = port;
  return end;
}

void Url::dump(QoStream& stream) const {
  stream << "Url: \"";
  writeEscaped(stream, raw());
  stream << "\"";
  const char* const labels[] = {", protocol: ", ", server: ", ", path: "};
  const char* const parts[] = {mScheme, mServer, mPath};
  for (u32 i = 0; i < 3; ++i) {
    if (parts[i] != nullptr) {
      stream << labels[i];
      writeEscaped(stream, parts[i]);
    }
  }
  if (argumentCount() == 0) {
    return;
  }
  stream << "\n" << qoIndent();
  for (u32 i = 0; i < argumentCount(); ++i) {
    writeEscaped(stream, argumentName(i));
    stream << " = ";
    writeEscaped(stream, argumentValue(i));
    stream << "\n";
  }
  stream << qoUnindent();
}

QoStream& operator<<(QoStream& stream, const Url& url) {
  url.dump(stream);
  return stream;
}
