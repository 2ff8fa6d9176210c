// QoGetopt: the command-line option scanner. The option string lists the option
// letters; a ':' behind a letter means the option requires an argument, a '?' that it
// takes an optional one. The letter '?' is always known and takes an optional argument.
//
//   QoGetopt options(argc, argv, "cd:kvV:");
//   for (i32 letter = options.next(); letter != 0; letter = options.next()) {
//     if (letter == 'd') dataDirectory = options.optarg();
//     ...
//   }
//
// Letters may be grouped ("-kv"); an argument may be glued to its letter ("-dDIR") or be
// the next element ("-d DIR"), but an element that begins with '-' is never taken as an
// argument, so a value beginning with '-' must be glued. There is no "--" end marker.
#pragma once

#include "libs/runtime/qo_types.h"

class QoGetopt {
 public:
  // Element 0 of argv is the program path; scanning starts at element 1.
  QoGetopt(u32 argc, const char* const* argv, const char* options);

  // The next option letter; 1 for a plain element (optarg is the element); 0 at the end;
  // '?' for the option '?' itself, and for an undeclared letter or a missing required
  // argument, after a line "<program>: invalid option -- x" or "<program>: must take an
  // argument -- x" on qoErr. An undeclared letter takes an argument like an optional one.
  // A lone "-" is a plain element.
  i32 next();
  // The argument of the option that next returned, or the plain element; null when none.
  const char* optarg() const { return mOptarg; }
  // Starts the scan again from element 1.
  void reset();

 private:
  enum class Argument { none, required, optional, undeclared };

  Argument lookUp(char letter) const;
  const char* takeArgument();
  void reportError(const char* message, char letter) const;

  u32 mArgc;
  const char* const* mArgv;
  const char* mOptions;
  u32 mOptind;
  const char* mOptarg;
  const char* mNextLetter;
};
