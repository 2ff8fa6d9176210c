/*
 * Checks the trace code in stages: hand-filled frames turned into lines, real addresses turned
 * into frames, and a whole trace printed from quilletTraceProbe. The remaining tests build symbol
 * search paths, first from explicit sources and then from those of the running process. Several
 * expectations depend on how the binary is built: it must be named runtime_tests and must export
 * its functions, or the symbol lookups find other text.
 */
#include "libs/runtime/qo_stack_walker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_crash_report.h"

// Exported (not in an anonymous namespace) and kept out of line, so the trace names it.
__attribute__((noinline)) void quilletTraceProbe(QoCbuf& text) {
  qoPrintStackTrace(text);
  asm volatile("");  // keeps the call from becoming a tail call
}

namespace {

// Zeroing the whole frame makes its text fields empty strings and its line number 0, so a test
// sets only the fields it is about.
QoStackFrame emptyFrame(u64 address) {
  QoStackFrame frame;
  std::memset(&frame, 0, sizeof(frame));
  frame.address = address;
  return frame;
}

std::string formatted(const QoStackFrame& frame) {
  // kQoFrameLineMax counts characters without the terminating NUL, hence the extra byte.
  char line[kQoFrameLineMax + 1];
  u32 length = qoFormatStackFrame(frame, line);
  EXPECT_EQ(length, std::strlen(line));
  return line;
}

// The module stands in its own parentheses, so the missing-module text shows doubled.
TEST(QoStackWalker, FrameLineForms) {
  struct LineCase {
    // An empty file name selects the form with address and module; a given one selects the padded
    // form with the line number, which shows neither.
    const char* file;
    u32 lineNumber;
    const char* module;
    // The function text falls back from full to nameOnly to raw: the third row leaves full empty
    // and prints f, the fourth leaves nameOnly empty too and prints _Z1fi.
    const char* raw;
    const char* nameOnly;
    const char* full;
    const char* expected;
  };
  const LineCase cases[] = {
      {"src/a.cpp", 42, "quillet", "_Z1fi", "f", "f(int)",
       "  src/a.cpp                                                   \t(42):\tf(int)\n"},
      {"", 0, "quillet", "_Z1fi", "f", "f(int)",
       "  0x1234\t(quillet):\t(filename not available):\tf(int)\n"},
      {"", 0, "libc.so.6", "_Z1fi", "f", "", "  0x1234\t(libc.so.6):\t(filename not available):\tf\n"},
      {"", 0, "libc.so.6", "_Z1fi", "", "", "  0x1234\t(libc.so.6):\t(filename not available):\t_Z1fi\n"},
      {"", 0, "", "", "", "",
       "  0x1234\t((module-name not available)):\t(filename not available):\t(function-name not available)\n"},
  };
  for (const LineCase& c : cases) {
    QoStackFrame frame = emptyFrame(0x1234);
    std::strcpy(frame.fileName, c.file);
    frame.lineNumber = c.lineNumber;
    std::strcpy(frame.moduleName, c.module);
    std::strcpy(frame.functionName, c.raw);
    std::strcpy(frame.undecoratedName, c.nameOnly);
    std::strcpy(frame.undecoratedFullName, c.full);
    EXPECT_EQ(formatted(frame), c.expected);
  }
}

TEST(QoStackWalker, FrameLineIsCutAt1024Characters) {
  QoStackFrame frame = emptyFrame(0x1234);
  // Fills all but the last byte of the field; the zero left there by emptyFrame ends the string.
  std::memset(frame.undecoratedFullName, 'x', kQoFrameNameSize - 1);
  std::string line = formatted(frame);
  EXPECT_EQ(line.size(), kQoFrameLineMax);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // line begins with this text.
  EXPECT_EQ(line.rfind("  0x1234\t((module-name not available)):\t(filename not available):\txxx", 0), 0u);
}

TEST(QoStackWalker, DescribesFramesThroughTheSymbolTable) {
  QoStackFrame frame;
  const void* function = reinterpret_cast<const void*>(&qoFormatStackFrame);
  qoDescribeStackFrame(function, true, frame);
  // The mangled name spells out the signature: 18 characters of name, a const reference to
  // QoStackFrame and a char pointer. Renaming the function or changing its parameters changes this
  // string and the one in the next check.
  EXPECT_STREQ(frame.functionName, "_Z18qoFormatStackFrameRK12QoStackFramePc");
  EXPECT_STREQ(frame.undecoratedFullName, "qoFormatStackFrame(QoStackFrame const&, char*)");
  EXPECT_STREQ(frame.moduleName, "runtime_tests");
  EXPECT_STREQ(frame.symbolType, "-exported-");
  EXPECT_NE(frame.moduleBase, 0u);
  // A return address just past the function's first byte still names the function.
  qoDescribeStackFrame(static_cast<const char*>(function) + 1, false, frame);
  EXPECT_STREQ(frame.functionName, "_Z18qoFormatStackFrameRK12QoStackFramePc");

  // A stack variable lies in no loaded module, so the lookup finds nothing. The frame still holds
  // the names from the call before, so the empty strings also show that old contents are cleared.
  int local = 0;
  qoDescribeStackFrame(&local, true, frame);
  EXPECT_STREQ(frame.functionName, "");
  EXPECT_STREQ(frame.moduleName, "");
  EXPECT_STREQ(frame.symbolType, "-nosymbols-");
  std::string line = formatted(frame);
  const std::string unknown =
      "\t((module-name not available)):\t(filename not available):\t(function-name not available)\n";
  // The line starts with a stack address that differs between runs, so only its tail is compared.
  // This check stops the test before the subtraction below could wrap around.
  ASSERT_GT(line.size(), unknown.size());
  EXPECT_EQ(line.substr(line.size() - unknown.size()), unknown);
}

TEST(QoStackWalker, TraceStartsAtTheCaller) {
  QoCbuf text;
  quilletTraceProbe(text);
  std::string trace = text.buffer();
  ASSERT_EQ(trace.rfind("stack trace:\n  0x", 0), 0u) << trace;
  // The heading "stack trace:" and its newline take 13 characters, so the first frame line starts
  // at 13; the + 1 keeps its own newline.
  std::string first = trace.substr(13, trace.find('\n', 13) - 13 + 1);
  EXPECT_NE(first.find("\t(runtime_tests):\t(filename not available):\tquilletTraceProbe(QoCbuf&)\n"),
            std::string::npos)
      << trace;
  // The frames between the test and main belong to the test library, so it is enough that main
  // occurs somewhere.
  EXPECT_NE(trace.find("main"), std::string::npos) << trace;
}

struct PathCase {
  QoSymbolPathSources sources;
  const char* expected;
};

TEST(QoStackWalker, SymbolSearchPath) {
  // A null source adds no entry, except that a missing drive becomes c:. The system root adds two
  // entries, itself and its system32. For the executable, a colon counts as a separator like
  // either slash, so c:q.exe leaves c.
  const PathCase cases[] = {
      {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "https://symbols"},
       ".;SRV*c:\\websymbols*https://symbols;"},
      {{"/work", "/opt/quillet/quillet", nullptr, nullptr, nullptr, nullptr, "S"},
       ".;/work;/opt/quillet;SRV*c:\\websymbols*S;"},
      {{"C:\\work", "C:\\Program Files\\Q\\q.exe", "srv*x", "y", "C:\\WINDOWS", "d:", "S"},
       ".;C:\\work;C:\\Program Files\\Q;srv*x;y;C:\\WINDOWS;C:\\WINDOWS\\system32;SRV*d:\\websymbols*S;"},
      // The executable's directory: cut at the last separator, left out when empty.
      {{nullptr, "quillet", nullptr, nullptr, nullptr, nullptr, "S"}, ".;quillet;SRV*c:\\websymbols*S;"},
      {{nullptr, "/quillet", nullptr, nullptr, nullptr, nullptr, "S"}, ".;SRV*c:\\websymbols*S;"},
      {{nullptr, "c:q.exe", nullptr, nullptr, nullptr, nullptr, "S"}, ".;c;SRV*c:\\websymbols*S;"},
      {{nullptr, "/a\\b/c", nullptr, nullptr, nullptr, nullptr, "S"}, ".;/a\\b;SRV*c:\\websymbols*S;"},
  };
  for (const PathCase& c : cases) {
    char path[kQoSymbolSearchPathSize];
    u32 length = qoBuildSymbolSearchPath(c.sources, path);
    EXPECT_STREQ(path, c.expected);
    EXPECT_EQ(length, std::strlen(c.expected));
  }
}

TEST(QoStackWalker, SymbolSearchPathIsCutToItsBuffer) {
  std::string longDirectory(5000, 'd');
  QoSymbolPathSources sources{longDirectory.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, "S"};
  char path[kQoSymbolSearchPathSize + 1];
  // The byte just past the size the builder may use holds a marker, which must survive the cut.
  path[kQoSymbolSearchPathSize] = 'X';
  u32 length = qoBuildSymbolSearchPath(sources, path);
  EXPECT_EQ(length, kQoSymbolSearchPathSize - 1);
  // A text of size - 1 characters puts the terminator in the last permitted byte.
  EXPECT_EQ(std::strlen(path), kQoSymbolSearchPathSize - 1);
  EXPECT_EQ(path[kQoSymbolSearchPathSize], 'X');
  EXPECT_EQ(std::string(path, 3), ".;d");
}

// With "_NT_SYMBOL_PATH" and "SYSTEMDRIVE" unset, the path of this process begins with
// ".;" and the working directory, and ends with the symbol-server entry on drive c:.
TEST(QoStackWalker, ProcessSymbolSearchPath) {
  const char* names[] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT", "SYSTEMDRIVE"};
  // Must come before the sources are read, so that settings of the machine add no entries. The
  // variables stay unset for the rest of the process, later tests included.
  for (const char* name : names) {
    unsetenv(name);
  }
  // The sources are plain pointers, so both buffers have to stay in scope until the path has been
  // built.
  char currentDirectory[kQoSymbolSearchPathSize];
  char executablePath[kQoSymbolSearchPathSize];
  QoSymbolPathSources sources = qoProcessSymbolPathSources(currentDirectory, executablePath);
  char path[kQoSymbolSearchPathSize];
  qoBuildSymbolSearchPath(sources, path);
  std::string text = path;
  std::string tail = std::string("SRV*c:\\websymbols*") + qoSymbolServerAddress + ";";
  EXPECT_EQ(text.rfind(std::string(".;") + currentDirectory + ";", 0), 0u) << text;
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Needs a path entry that ends in /tests, so the result depends on the directory the binary is
  // built into or run from.
  EXPECT_NE(text.find("/tests;"), std::string::npos) << text;
}

}  // namespace
