// SoundDirectory: the directory that the sound player reads sample files from, with the
// read interface of a path object: readFile into a buffer, and the text of the last
// error for the caller's message.
//
//   SoundDirectory directory(QoSymbol("/data"));
//   QoCbuf bytes;
//   if (!directory.readFile(bytes, QoSymbol("a/hello.wav")))
//     qoErr << "Error reading file: a/hello.wav, " << directory.errorText() << "\n";
//
// Sample paths come from packs, which are outside input: a path that climbs out of the
// directory ("../x.wav", "/etc/x.wav") is refused as a bad path.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"

class SoundDirectory {
 public:
  // A directory by its text; the empty text is the working directory.
  explicit SoundDirectory(QoSymbol directory);

  // Reads the whole file at rel (relative to the directory) into buffer, which then
  // holds exactly its bytes up to the cursor, two NULs after them. False on failure,
  // with no text in the buffer; errorText tells why.
  bool readFile(QoCbuf& buffer, QoSymbol rel);
  // The text of the last failure: the system's message, or "Bad path" and "Cannot read a
  // directory like a file" as the path layer words them.
  const char* errorText() const { return mErrorText; }

 private:
  bool fail(const char* text);
  bool failWithErrno(int error);

  QoSymbol mDirectory;
  const char* mErrorText = "No Error";
};
