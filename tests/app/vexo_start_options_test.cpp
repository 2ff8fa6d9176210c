/*
 * Checks the start in two stages. scanStartOptions turns a command line into flags, a data
 * directory and debug tokens, and is run over a table of lines and at the limits of word count and
 * length. readStartOptions does the whole start, including the change of directory, and answers
 * with a result that says whether to go on or end. The debug tokens are global state, so the tests
 * that switch them on put them off again.
 */
#include "app/vexo_start_options.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "libs/runtime/qou_debug_token.h"
#include "runtime/qo_capture_sink.h"

namespace {

// Splits at white space, so a case in the table cannot hold an argument with a blank in it.
std::vector<std::string> splitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// The pointers refer into the given strings, so the words must outlive the result and must not be
// changed meanwhile. No null ends the array; the callers pass its size along.
std::vector<const char*> pointersTo(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  for (const std::string& word : words) {
    pointers.push_back(word.c_str());
  }
  return pointers;
}

// Level 0 does not reach DL_LEX and DL_YACC, as the case that ends in "-V 0" with DL_LEX still on
// shows, so these two are switched off by name.
void switchAllTokensOff() {
  qouDebugTokenSetLevel(0);
  qouDebugTokenDisable(QoSymbol("DL_LEX"));
  qouDebugTokenDisable(QoSymbol("DL_YACC"));
}

// The names of the system tokens that are on, in table order.
std::string tokensOn() {
  std::string on;
  QouDebugTokenRegistry* registry = qouDebugTokenRegistry();
  for (u32 i = 0; i < registry->mCount; ++i) {
    if (registry->mTokens[i]->isEnabled()) {
      on += std::string(on.empty() ? "" : ",") + registry->mTokens[i]->name();
    }
  }
  return on;
}

// The options as flags: c(onsole) k(ill) v(ersion) u(sage) D(ebug usage), '-' when off.
std::string flagsOf(const VexoStartOptions& options) {
  std::string flags;
  flags += options.mConsole ? 'c' : '-';
  flags += options.mKill ? 'k' : '-';
  flags += options.mVersion ? 'v' : '-';
  flags += options.mUsage ? 'u' : '-';
  flags += options.mDebugUsage ? 'D' : '-';
  return flags;
}

// The tokens that level 2 turns on, in the order of the registry, since tokensOn() joins them in
// that order.
constexpr const char* kLevel2 = "vexo_user_data,vexo_dl,recv_buf,send_buf,spawn,txn_parsed,pack_local,pack_net";

TEST(VexoStartOptions, ScansTheCommandLineTable) {
  struct Case {
    const char* line;
    const char* flags;
    const char* dataDirectory;
    const char* tokens;
    const char* out;
  };
  // An argument may be joined to its letter or be the next word, but a next word that starts with
  // '-' is not taken. In "-V -vexo_dl" the second word is therefore read as letters: v asks for
  // the version, and e is undeclared and asks for the usage. Joined, as in "-V-vexo_dl", the same
  // text switches the token off.
  const Case cases[] = {
      {"quillet", "-----", "data", "", ""},
      {"quillet -v -c", "c-v--", "data", "", ""},
      {"quillet -kv", "-kv--", "data", "", ""},
      {"quillet -d DIR", "-----", "DIR", "", ""},
      {"quillet -dDIR", "-----", "DIR", "", ""},
      {"quillet -d", "---u-", "data", "", ""},
      {"quillet word", "---u-", "data", "", ""},
      {"quillet -x", "---u-", "data", "", ""},
      {"quillet -?", "---u-", "data", "", ""},
      {"quillet -?x", "---u-", "data", "", ""},
      {"quillet -? other", "---u-", "data", "", ""},
      {"quillet -? debug", "----D", "data", "", ""},
      {"quillet -?debug", "----D", "data", "", ""},
      {"quillet -? Debug", "---u-", "data", "", ""},
      // An undeclared letter answers like -? and takes the word after it.
      {"quillet -x debug", "----D", "data", "", ""},
      {"quillet -? debug -?", "---uD", "data", "", ""},
      {"quillet -V2", "-----", "data", kLevel2, ""},
      {"quillet -V 2", "-----", "data", kLevel2, ""},
      {"quillet -V 2x", "-----", "data", kLevel2, ""},
      {"quillet -V 99999999999", "-----", "data",
       "vexo_user_data,vexo_dl,recv_buf,send_buf,spawn,txn_parsed,txn_handled,conn_profile,sock_err,heap,"
       "pack_local,pack_net",
       ""},
      {"quillet -V+vexo_dl", "-----", "data", "vexo_dl", ""},
      {"quillet -V vexo_dl", "-----", "data", "vexo_dl", ""},
      {"quillet -V2 -V-vexo_dl", "-----", "data",
       "vexo_user_data,recv_buf,send_buf,spawn,txn_parsed,pack_local,pack_net", ""},
      {"quillet -V vexo_dl -V 0", "-----", "data", "", ""},
      {"quillet -V DL_LEX -V 6 -V 0", "-----", "data", "DL_LEX", ""},
      {"quillet -V+DL_YACC -V vexo_dl", "-----", "data", "vexo_dl,DL_YACC", ""},
      {"quillet -V -vexo_dl", "--vu-", "data", "", ""},
      {"quillet -V nosuch", "----D", "data", "", "Invalid debug flag 'nosuch'. Ignoring.\n"},
      {"quillet -V-nosuch", "----D", "data", "", "Invalid debug flag '-nosuch'. Ignoring.\n"},
      {"quillet -V+nosuch -V+pack_net", "----D", "data", "pack_net", "Invalid debug flag '+nosuch'. Ignoring.\n"},
      {"quillet -V vexo_dl,pack_net", "----D", "data", "",
       "Invalid debug flag 'vexo_dl,pack_net'. Ignoring.\n"},
  };
  for (const Case& c : cases) {
    // Tokens left on by the case before would show up in this one's list.
    switchAllTokensOff();
    QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
    QoCaptureSink out(qoOut, QoCaptureSink::kSilence);
    std::vector<std::string> words = splitWords(c.line);
    std::vector<const char*> argv = pointersTo(words);
    VexoStartOptions options = scanStartOptions(static_cast<u32>(argv.size()), argv.data());
    EXPECT_EQ(flagsOf(options), c.flags) << c.line;
    EXPECT_STREQ(options.mDataDirectory, c.dataDirectory) << c.line;
    EXPECT_EQ(tokensOn(), c.tokens) << c.line;
    EXPECT_EQ(out.text(), c.out) << c.line;
  }
  switchAllTokensOff();
}

TEST(VexoStartOptions, LimitsOfTheCommandLine) {
  struct Case {
    std::vector<std::string> words;
    bool usage;
  };
  std::string program = "quillet";
  // The limit counts the program name too: it takes the place of the first word, so a full line
  // holds VEXO_MAX_WORDS - 1 options.
  std::vector<std::string> maxWords(VEXO_MAX_WORDS, "-k");
  maxWords[0] = program;
  std::vector<std::string> tooManyWords = maxWords;
  tooManyWords.push_back("-k");
  // "quillet -dXXX...": 7 + 1 + 2 + n characters in all.
  std::vector<std::string> longest = {program, "-d" + std::string(VEXO_MAX_COMMAND_LINE - 10, 'x')};
  // One character more than the line above: 10 + (VEXO_MAX_COMMAND_LINE - 9) is the limit plus
  // one. A line of exactly the limit is still accepted.
  std::vector<std::string> tooLong = {program, "-d" + std::string(VEXO_MAX_COMMAND_LINE - 9, 'x')};
  const Case cases[] = {{maxWords, false}, {tooManyWords, true}, {longest, false}, {tooLong, true}};
  for (const Case& c : cases) {
    QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
    std::vector<const char*> argv = pointersTo(c.words);
    VexoStartOptions options = scanStartOptions(static_cast<u32>(argv.size()), argv.data());
    EXPECT_EQ(options.mUsage, c.usage) << c.words.size() << " words, last of " << c.words.back().size();
    // A line over the limit is answered through mUsage alone; the scan itself writes nothing on
    // qoErr.
    EXPECT_EQ(err.text(), "");
  }
}

// Both kinds of slash separate, also when mixed, and the last of either kind wins. A path that
// ends in a separator gives an empty name, not the directory's.
TEST(VexoStartOptions, ProgramNameIsTheTextAfterTheLastSeparator) {
  EXPECT_STREQ(programName("/usr/bin/quillet"), "quillet");
  EXPECT_STREQ(programName("C:\\Program Files\\quillet.exe"), "quillet.exe");
  EXPECT_STREQ(programName("a/b\\c"), "c");
  EXPECT_STREQ(programName("quillet"), "quillet");
  EXPECT_STREQ(programName("dir/"), "");
  EXPECT_STREQ(programName(""), "");
}

// The whole start in this process: its name is unique, so no other process is a duplicate.
TEST(VexoStartOptions, GoesOnInTheDataDirectoryFromTheExecutablesDirectory) {
  // Starts from a directory that is not the executable's, so that the comparison at the end proves
  // the start changed it.
  ASSERT_EQ(chdir("/"), 0);
  std::string program = "/nowhere/vexo-start-test-" + std::to_string(getpid());
  std::vector<const char*> argv = {program.c_str(), "-v", "-d", "/some/data"};
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  VexoStartResult result = readStartOptions(static_cast<u32>(argv.size()), argv.data());
  EXPECT_FALSE(result.mEnd);
  // The directory comes back as it was given; it need not exist for the start to succeed.
  EXPECT_STREQ(result.mDataDirectory, "/some/data");
  EXPECT_EQ(err.text(), "Quillet\u2122 Win32 2.1.2117\n");

  char executable[PATH_MAX] = {};
  // readlink writes no ending null. The buffer is zeroed and its last byte held back, so the path
  // ends properly even when it fills the rest.
  ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
  std::string directory(executable);
  directory.erase(directory.rfind('/'));
  char current[PATH_MAX] = {};
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  EXPECT_EQ(std::string(current), directory);
}

TEST(VexoStartOptions, UsageEndsWithMinusOne) {
  // The word after -? is an option here, so it is not taken as the argument of -?, and the general
  // usage is shown.
  std::vector<const char*> argv = {"/opt/quillet", "-?", "-V", "2"};
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  QoCaptureSink out(qoOut, QoCaptureSink::kSilence);
  switchAllTokensOff();
  VexoStartResult result = readStartOptions(static_cast<u32>(argv.size()), argv.data());
  EXPECT_TRUE(result.mEnd);
  EXPECT_EQ(result.mExitCode, -1);
  // Only the start of the usage text is compared. The name in it is the last part of the program
  // path.
  EXPECT_EQ(err.text().rfind("Usage: quillet -cd:kvV:\n", 0), 0u);
  EXPECT_EQ(out.text(), "");
  switchAllTokensOff();
}

}  // namespace
