/*
 * Scans short argument lists with QoGetopt and compares two results: the answers flattened into
 * one string, and the error text the scanner writes to qoErr. The table test builds a fresh
 * scanner for each row and drains it through scanAll, while the last two tests keep one scanner to
 * pin what happens after the end and after reset(). The scanner holds its position between calls,
 * so an answer's argument has to be read before next() is called again.
 */
#include "libs/runtime/qo_getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/qo_capture_sink.h"

namespace {

// Every answer of a whole scan, as "letter" or "letter=optarg" (1 for a plain element).
std::string scanAll(QoGetopt& scanner) {
  std::string answers;
  // The bound keeps a scanner that never answers 0 from hanging the test: after 32 answers the
  // text ends in " (no end)", which no expected string contains.
  for (int step = 0; step < 32; ++step) {
    i32 answer = scanner.next();
    if (answer == 0) {
      return answers;
    }
    if (!answers.empty()) {
      answers += ' ';
    }
    // A plain element is answered with the value 1, not the character '1', so it needs its own
    // text; the cast would print a control character.
    answers += answer == 1 ? std::string("1") : std::string(1, static_cast<char>(answer));
    // Asked after errors too: "-xyz" is an invalid 'x' that still hands over the rest of its word,
    // giving "?=yz".
    if (scanner.optarg() != nullptr) {
      answers += '=';
      answers += scanner.optarg();
    }
  }
  return answers + " (no end)";
}

struct Case {
  const char* options;
  std::vector<const char*> words;
  const char* answers;
  // The exact messages in the order reported; an empty text demands silence, as for "-?".
  const char* errors;
};

TEST(QoGetopt, ScansTheTable) {
  const Case cases[] = {
      {"cd:kvV:", {"prog"}, "", ""},
      {"cd:kvV:", {"prog", "-kv"}, "k v", ""},
      {"cd:kvV:", {"prog", "-c", "-k", "-v"}, "c k v", ""},
      {"cd:kvV:", {"prog", "-d", "DIR"}, "d=DIR", ""},
      {"cd:kvV:", {"prog", "-dDIR"}, "d=DIR", ""},
      {"cd:kvV:", {"prog", "-kdDIR", "-v"}, "k d=DIR v", ""},
      {"cd:kvV:", {"prog", "-d"}, "?", "prog: must take an argument -- d\n"},
      {"cd:kvV:", {"prog", "-d", "-k"}, "? k", "prog: must take an argument -- d\n"},
      {"cd:kvV:", {"prog", "-?"}, "?", ""},
      {"cd:kvV:", {"prog", "-?", "debug"}, "?=debug", ""},
      {"cd:kvV:", {"prog", "-?debug"}, "?=debug", ""},
      {"cd:kvV:", {"prog", "-?", "-k"}, "? k", ""},
      {"cd:kvV:", {"prog", "-x", "plain"}, "?=plain", "prog: invalid option -- x\n"},
      {"cd:kvV:", {"prog", "-xyz"}, "?=yz", "prog: invalid option -- x\n"},
      {"cd:kvV:", {"prog", "-c", "word", "-k"}, "c 1=word k", ""},
      {"cd:kvV:", {"prog", "one", "two"}, "1=one 1=two", ""},
      {"cd:kvV:", {"prog", "-V-vexo_dl"}, "V=-vexo_dl", ""},
      {"cd:kvV:", {"prog", "-V", "+vexo_dl"}, "V=+vexo_dl", ""},
      // A separate word beginning with '-' is never an argument; it is scanned as options.
      {"cd:kvV:",
       {"prog", "-V", "-vexo_dl"},
       "? v ?=xo_dl",
       "prog: must take an argument -- V\nprog: invalid option -- e\n"},
      {"cd:kvV:", {"prog", "-"}, "1=-", ""},
      {"cd:kvV:", {"prog", "--", "x"}, "?=x", "prog: invalid option -- -\n"},
      // ':' and '?' in the option string are markers, never letters.
      {"cd:kvV:", {"prog", "-:"}, "?", "prog: invalid option -- :\n"},
      {"a?b", {"prog", "-a", "x"}, "a=x", ""},
      {"a?b", {"prog", "-ab"}, "a=b", ""},
      {"a:?b", {"prog", "-b", "-a"}, "b ?", "prog: must take an argument -- a\n"},
      {"cd:kvV:", {"/usr/local/bin/prog", "-q"}, "?", "prog: invalid option -- q\n"},
      {"cd:kvV:", {"C:\\tools\\prog.exe", "-q"}, "?", "prog.exe: invalid option -- q\n"},
  };
  for (const Case& c : cases) {
    QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
    // The count includes the program name, which is not answered but heads the messages, cut to
    // what follows the last '/' or '\\'.
    QoGetopt scanner(static_cast<u32>(c.words.size()), c.words.data(), c.options);
    std::string words;
    for (const char* word : c.words) {
      words += std::string(word) + " ";
    }
    EXPECT_EQ(scanAll(scanner), c.answers) << words;
    EXPECT_EQ(err.text(), c.errors) << words;
  }
}

TEST(QoGetopt, EndIsFinalAndResetStartsAgain) {
  std::vector<const char*> words = {"prog", "-k", "plain"};
  QoGetopt scanner(static_cast<u32>(words.size()), words.data(), "cd:kvV:");
  EXPECT_EQ(scanAll(scanner), "k 1=plain");
  // scanAll already received one 0; asking again must not restart the scan.
  EXPECT_EQ(scanner.next(), 0);
  scanner.reset();
  EXPECT_EQ(scanAll(scanner), "k 1=plain");
}

TEST(QoGetopt, ResetDropsAPendingLetter) {
  std::vector<const char*> words = {"prog", "-kv"};
  QoGetopt scanner(static_cast<u32>(words.size()), words.data(), "cd:kvV:");
  EXPECT_EQ(scanner.next(), 'k');
  // At this point 'v' of "-kv" is still waiting; if it survived the reset, the next answer would
  // be 'v' instead of 'k'.
  scanner.reset();
  EXPECT_EQ(scanAll(scanner), "k v");
}

}  // namespace
