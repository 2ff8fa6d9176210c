// The command line of the real program: exit status and the exact texts on standard
// error and standard output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/quillet_runner.h"

namespace {

// Worked out by hand from the indentation rule: three blanks per level; the second line
// feed of "...a token:\n\n" starts an indented line of its own; the token lines stand at
// two levels, their levels padded to column 10 and their descriptions to column 20.
const char* const kDebugUsage =
    "\n"
    "Debugging messages usage:\n"
    "\n"
    "   -V n   Display debugging information. n can be a debug level or a token:\n"
    "   \n"
    "                    0:    display no diagnostics\n"
    "      vexo_user_data or 1: show changes to user data\n"
    "      vexo_dl    or 1:    show quillet dl configuration\n"
    "      recv_buf   or 1:    show raw input network buffers\n"
    "      send_buf   or 1:    show raw output network buffers\n"
    "      spawn      or 2:    show thread spawning and task queue\n"
    "      txn_parsed or 2:    show http transactions after parse\n"
    "      txn_handled or 3:   show http transactions after handling\n"
    "      conn_profile or 4:  show socket connection profiling\n"
    "      sock_err   or 5:    show socket errors\n"
    "      heap       or 6:    show heap usage\n"
    "      pack_local or 1:    show local updates to data packs\n"
    "      pack_net   or 1:    show network sync of data packs\n"
    "      DL_LEX              print out the operation of the dl lexer\n"
    "      DL_YACC             print out the operation of the dl parser\n";

std::vector<std::string> splitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// In the expected texts, "@" stands for the program's name, "USAGE" for the usage text,
// "DEBUG" for the debug usage, "VERSION" for the version line and "PACKS" for the dump of
// the (empty) packs that the token "vexo_dl" shows at start.
std::string expand(const std::string& pattern, const QuilletRunner& quillet) {
  if (pattern.empty()) {
    return "";
  }
  std::string text;
  std::string rest = pattern;
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"USAGE", quillet.usage()}, {"DEBUG", kDebugUsage}, {"VERSION", kVersionLine}, {"@", quillet.name()},
      {"PACKS", "NetPack:\n   \n   Data Path: .\n   \n   Dl Data:\n"}};
  while (!rest.empty()) {
    bool replaced = false;
    for (const auto& [key, value] : parts) {
      if (rest.rfind(key, 0) == 0) {
        text += value;
        rest.erase(0, key.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      text += rest[0];
      rest.erase(0, 1);
    }
  }
  return text;
}

TEST(QuilletCommandLine, EachCommandLineEndsWithItsStatusAndTexts) {
  struct Case {
    const char* line;
    int status;
    const char* err;
    const char* out;
  };
  const Case cases[] = {
      {"", kStarted, "", ""},
      {"-v", kStarted, "VERSION", ""},
      {"-kv", kStarted, "VERSION", ""},
      {"-?", 255, "USAGE", ""},
      {"-?x", 255, "USAGE", ""},
      {"-? other", 255, "USAGE", ""},
      {"-? debug", 255, "", "DEBUG"},
      {"-?debug", 255, "", "DEBUG"},
      {"-? debug -?", 255, "USAGE", ""},
      {"-? -? debug", 255, "USAGE", ""},
      {"-v -?", 255, "USAGE", ""},
      {"word", 255, "USAGE", ""},
      {"-", 255, "USAGE", ""},
      {"-x", 255, "@: invalid option -- x\nUSAGE", ""},
      {"-x debug", 255, "@: invalid option -- x\n", "DEBUG"},
      {"-d", 255, "@: must take an argument -- d\nUSAGE", ""},
      {"-d data", kStarted, "", ""},
      {"-ddata", kStarted, "", ""},
      {"-d data -v", kStarted, "VERSION", ""},
      {"-V2", kStarted, "data path: .\nPACKS", ""},
      {"-V 2", kStarted, "data path: .\nPACKS", ""},
      {"-V+vexo_dl", kStarted, "PACKS", ""},
      {"-V vexo_dl", kStarted, "PACKS", ""},
      {"-V-vexo_dl", kStarted, "", ""},
      {"-V", 255, "@: must take an argument -- V\nUSAGE", ""},
      {"-V -vexo_dl", 255, "@: must take an argument -- V\n@: invalid option -- e\nUSAGE", ""},
      {"-V nosuch", 255, "", "Invalid debug flag 'nosuch'. Ignoring.\nDEBUG"},
      {"-v -V nosuch", 255, "", "Invalid debug flag 'nosuch'. Ignoring.\nDEBUG"},
      {"-V nosuch -?", 255, "USAGE", "Invalid debug flag 'nosuch'. Ignoring.\n"},
  };
  QuilletRunner quillet;
  for (const Case& c : cases) {
    QuilletRun run = quillet.run(splitWords(c.line));
    EXPECT_EQ(run.status, c.status) << c.line;
    EXPECT_EQ(run.err, expand(c.err, quillet)) << c.line;
    EXPECT_EQ(run.out, expand(c.out, quillet)) << c.line;
  }
}

TEST(QuilletCommandLine, TooManyWordsOrCharactersShowTheUsage) {
  QuilletRunner quillet;
  std::vector<std::string> mostWords(127, "-k");
  EXPECT_EQ(quillet.run(mostWords).status, kStarted);
  mostWords.push_back("-k");
  QuilletRun run = quillet.run(mostWords);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, quillet.usage());

  // The path, one blank and the word make 4095 characters at most. The longest word is
  // taken, and its data directory's name is too long to be made.
  size_t room = 4095 - quillet.path().size() - 1;
  run = quillet.run({"-d" + std::string(room - 2, 'x')});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err.rfind("Data dir \"", 0), 0u) << run.err;
  run = quillet.run({"-d" + std::string(room - 1, 'x')});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, quillet.usage());
}

}  // namespace
