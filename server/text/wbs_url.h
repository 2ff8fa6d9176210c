// Request targets split into their parts, and query arguments.
//
// UrlArgs holds a percent-decoded text and the name/value pairs cut from it; Url adds
// the scheme, server, port and path of a request target. Decoding comes before any
// cutting, so "%3F", "%26" and "%3D" separate parts exactly as '?', '&' and '=' do, and
// '+' stays '+'. Every text points into the object's own buffers and lives as long as
// the object, which is therefore neither copied nor moved.
//
//   Url url("/find%20me?q=1&all");
//   url.path();               // "/find me"
//   url.argument("q");        // "1"
//   url.argument("all");      // null: the argument has no '='
//
// Decoded texts may hold 0 and control bytes ("%00", "%0A"): a 0 byte ends the text of
// the part it falls in, and rawLength() tells the whole decoded length, so a caller
// that must refuse such targets compares it with strlen(raw()). An object belongs to
// one thread at a time.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;

class UrlArgs {
 public:
  UrlArgs() = default;
  // Decodes text up to its first blank and splits the whole decoded text into
  // arguments: pieces cut at every '&', each cut at its first '=' into name and value.
  explicit UrlArgs(const char* text);
  UrlArgs(const UrlArgs&) = delete;
  UrlArgs& operator=(const UrlArgs&) = delete;

  // Replaces the text by the decoded form of text up to its first blank. The argument
  // lists pointed into the old text, so they are emptied.
  void setText(const char* text);

  // The value of the first argument named exactly name; null when there is none or
  // when it has no value.
  const char* argument(const char* name) const;

  u32 argumentCount() const { return mNames.count(); }
  const char* argumentName(u32 index) const { return mNames[index]; }
  // Null for an argument without '='.
  const char* argumentValue(u32 index) const { return mValues[index]; }
  // The decoded text (cut in place once it has been split).
  const char* text() const { return mText.buffer(); }

 protected:
  // Clears the text, then decodes length bytes of source into it, up to the first blank.
  void decodeIntoText(const char* source, u32 length);
  // Cuts the length bytes at text (inside one of this object's buffers) into arguments;
  // an empty text holds none.
  void splitArguments(char* text, u32 length);

  QoCbuf mText;
  QoVector<const char*> mNames;
  QoVector<const char*> mValues;
};

class Url : public UrlArgs {
 public:
  // Targets longer than this are cut; the request parser's line limit keeps them shorter.
  static constexpr u32 kMaxTargetLength = 1023;
  static constexpr u32 kDefaultPort = 80;

  // Parses a request target: the text up to its first blank, at most 1023 characters,
  // is decoded; a scheme is the text before the first ':' when the text does not begin
  // with '/'; "//" then introduces the server, up to the next '/', ':' or the end, and a
  // ':' right after it the port (its decimal digits; none gives 0, more than 32 bits
  // the largest u32); the rest is the path, up to a '?' that starts the arguments.
  explicit Url(const char* target);

  // The decoded target before it was cut.
  const char* raw() const { return mRaw.buffer(); }
  u32 rawLength() const { return mRaw.cursor(); }
  // Null when absent.
  const char* scheme() const { return mScheme; }
  // Null when absent.
  const char* server() const { return mServer; }
  u32 port() const { return mPort; }
  // Never null; "" when the target has none.
  const char* path() const { return mPath; }

  // "Url: \"" raw "\"", then ", protocol: ", ", server: " and ", path: " for the parts
  // that are set; with arguments a line feed and one line per argument, one indent
  // deeper: name " = " value. Control bytes in the texts are written as escapes.
  void dump(QoStream& stream) const;

 private:
  // Cuts the server and port off the text from offset at (just after "//"); returns the
  // offset where the path begins.
  u32 cutServer(char* text, u32 at, u32 length);

  QoCbuf mRaw;
  const char* mScheme = nullptr;
  const char* mServer = nullptr;
  u32 mPort = kDefaultPort;
  const char* mPath = "";
};

QoStream& operator<<(QoStream& stream, const Url& url);
