// SoundDirectory: the directory that the sound player reads sample files from, through
// an archive-aware path, so that a sample whose first part names a pack is read from that
// pack's archive. readFile fills a buffer; errorText gives the last error for the
// caller's message.
//
//   SoundDirectory directory(QoSymbol("/data"));
//   QoCbuf bytes;
//   if (!directory.readFile(bytes, QoSymbol("a/hello.wav")))
//     qoErr << "Error reading file: a/hello.wav, " << directory.errorText() << "\n";
//
// Sample paths come from packs, which are outside input: a path that climbs out of the
// directory ("../x.wav", "/etc/x.wav") is refused as a bad path.
#pragma once

#include "libs/qof/src/qof_path.h"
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
  // The text of the last failure, in the path layer's words ("Bad path" for a sample
  // that would leave the directory).
  const char* errorText() const { return mErrorText; }

 private:
  QofPath mDirectory;
  const char* mErrorText = "No Error";
};
