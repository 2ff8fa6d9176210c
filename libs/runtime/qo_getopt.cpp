#include "libs/runtime/qo_getopt.h"

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qou_file_name.h"

QoGetopt::QoGetopt(u32 argc, const char* const* argv, const char* options)
    : mArgc(argc), mArgv(argv), mOptions(options), mOptind(1), mOptarg(nullptr), mNextLetter(nullptr) {}

void QoGetopt::reset() {
  mOptind = 1;
  mOptarg = nullptr;
  mNextLetter = nullptr;
}

i32 QoGetopt::next() {
  if (mOptind >= mArgc && mNextLetter == nullptr) {
    return 0;
  }
  mOptarg = nullptr;
  if (mNextLetter == nullptr) {
    const char* element = mArgv[mOptind++];
    // A lone "-" has no letter: it is taken as a plain element.
    if (element[0] != '-' || element[1] == '\0') {
      mOptarg = element;
      return 1;
    }
    mNextLetter = element + 1;
  }
  char letter = *mNextLetter;
  Argument argument = lookUp(letter);
  if (argument == Argument::none) {
    mNextLetter = mNextLetter[1] != '\0' ? mNextLetter + 1 : nullptr;
    return static_cast<unsigned char>(letter);
  }
  mOptarg = takeArgument();
  if (argument == Argument::undeclared) {
    reportError(": invalid option -- ", letter);
    return '?';
  }
  if (argument == Argument::required && mOptarg == nullptr) {
    reportError(": must take an argument -- ", letter);
    return '?';
  }
  return static_cast<unsigned char>(letter);
}

// While searching, one ':' and then one '?' behind each letter are skipped, so neither
// character is ever taken for a letter of its own.
QoGetopt::Argument QoGetopt::lookUp(char letter) const {
  if (letter == '?') {
    return Argument::optional;
  }
  for (const char* at = mOptions; *at != '\0';) {
    char current = *at++;
    if (current == letter) {
      return *at == ':' ? Argument::required : *at == '?' ? Argument::optional : Argument::none;
    }
    if (*at == ':') {
      ++at;
    }
    if (*at == '?') {
      ++at;
    }
  }
  return Argument::undeclared;
}

// The rest of the current element when letters follow the option letter, else the next
// element unless it begins with '-'. No letter is pending afterwards.
const char* QoGetopt::takeArgument() {
  const char* rest = mNextLetter + 1;
  mNextLetter = nullptr;
  if (*rest != '\0') {
    return rest;
  }
  if (mOptind < mArgc && mArgv[mOptind][0] != '-') {
    return mArgv[mOptind++];
  }
  return nullptr;
}

void QoGetopt::reportError(const char* message, char letter) const {
  qoErr << qouBaseName(QoSymbol(mArgv[0])) << message << letter << "\n";
}
