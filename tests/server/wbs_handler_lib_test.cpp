#include "server/wbs_handler_lib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/qo_capture_sink.h"
#include "server/wbs_handler_entry.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"
#include "support/child_process.h"

namespace {

const std::string kCompletePath = testPluginDir() + "/wbs_test_complete.so";
const std::string kCreateOnlyPath = testPluginDir() + "/wbs_test_create_only.so";
const std::string kNoExportsPath = testPluginDir() + "/wbs_test_no_exports.so";

std::string createOnlyLines(const std::string& path) {
  return "Failed to find function \"DestroyRequestHandler\" in \"" + path +
         "\" Created handlers will not be deallocated properly.\n"
         "Failed to find function \"ListRequestHandlerTypes\" in \"" +
         path + "\" No handlers will be created by this lib.\n" + "Failed to load handler lib: " + path +
         "\n";
}

TEST(WbsHandlerLib, CompleteLibraryLoadsByNameAndAnswers) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server;
  errors.clear();  // the start banner and the default error handler's lines
  ASSERT_TRUE(
      server.loadHandlerLib(QoSymbol("wbs_test_complete"), directories({"/nonexistent", testPluginDir()})));
  EXPECT_EQ(errors.text(), "");
  ASSERT_EQ(server.handlerLibCount(), 2u);
  EXPECT_STREQ(server.handlerLib(1)->name().text(), kCompletePath.c_str());

  DlText definition("type = \"Test-Hello\";");
  WbsHandlerEntry entry;
  ASSERT_TRUE(server.createHandler(definition.root(), nullptr, &entry));
  EXPECT_EQ(entry.library(), server.handlerLib(1));
  WbsHttpTransaction transaction;
  ASSERT_TRUE(entry.handler()->handle(&transaction));
  EXPECT_EQ(transaction.response()->status, 200u);
  EXPECT_STREQ(transaction.response()->content.text(), "Hello from a plug-in\n");
  EXPECT_STREQ(transaction.response()->mimeType, "text/plain");
  EXPECT_FALSE(transaction.response()->customHeaders.isSet()) << "no config, no configure";
  EXPECT_EQ(errors.text(), "");
}

TEST(WbsHandlerLib, IncompleteLibrariesAreRejectedWithTheirLines) {
  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"wbs_test_create_only", createOnlyLines(kCreateOnlyPath)},
      {"wbs_test_no_exports", "Failed to load handler lib: " + kNoExportsPath + "\n"},
      {"wbs_test_absent", "Failed to find handler lib: wbs_test_absent.so. Check handlerPath in config.\n"},
  };
  for (const Case& c : cases) {
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    WbsWebServer server;
    errors.clear();  // the start banner and the default error handler's lines
    EXPECT_FALSE(server.loadHandlerLib(QoSymbol(c.name), directories({testPluginDir()})));
    EXPECT_EQ(errors.text(), c.expected);
    EXPECT_EQ(server.handlerLibCount(), 1u) << "only \"self\"";
  }
}

TEST(WbsHandlerLib, AFileThatIsNoLibraryGivesTheLoadersReason) {
  TempDir dir;
  std::ofstream(dir.file("broken.so")) << "not a shared object\n";
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server;
  errors.clear();  // the start banner and the default error handler's lines
  EXPECT_FALSE(server.loadHandlerLib(QoSymbol("broken"), directories({dir.path()})));
  std::string path = dir.file("broken.so");
  std::string text = errors.text();
  ASSERT_EQ(text.rfind("Failed to load: " + path + "\n", 0), 0u) << text;
  std::string reason = text.substr(text.find('\n') + 1);
  EXPECT_NE(reason.find("broken.so: "), std::string::npos)
      << "the loader's reason on a line of its own: " << text;
  std::string last = "Failed to load handler lib: " + path + "\n";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// Without directories the name is looked for in the working directory, and loaded by
// a path that says so: a bare name would send the loader along the system's path.
TEST(WbsHandlerLib, WithoutDirectoriesTheWorkingDirectoryIsSearched) {
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(testPluginDir());
  {
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    WbsWebServer server;
    errors.clear();  // the start banner and the default error handler's lines
    EXPECT_TRUE(server.loadHandlerLib(QoSymbol("wbs_test_complete"), {}));
    EXPECT_STREQ(server.handlerLib(1)->name().text(), "./wbs_test_complete.so");
    EXPECT_FALSE(server.loadHandlerLib(QoSymbol("wbs_test_absent"), {}));
    EXPECT_EQ(errors.text(),
              "Failed to find handler lib: wbs_test_absent.so. Consider adding handlerPath in config.\n");
  }
  std::filesystem::current_path(before);
}

TEST(WbsHandlerLib, DirectoryScanLoadsTheFilesEndingInSo) {
  TempDir dir;
  for (const std::string& path : {kCompletePath, kCreateOnlyPath, kNoExportsPath}) {
    std::filesystem::copy_file(path, dir.file(std::filesystem::path(path).filename()));
  }
  std::filesystem::copy_file(kCompletePath, dir.file("copy.so.1"));
  std::filesystem::copy_file(kCompletePath, dir.file("COPY.SO"));
  std::filesystem::copy_file(kCompletePath, dir.file("so"));
  std::filesystem::copy_file(kCompletePath, dir.file(".hidden.so"));
  std::ofstream(dir.file("notes.so.txt")) << "text\n";
  DlText config("handlerPath = [ \"" + dir.path() + "\" ];");
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server;
  errors.clear();  // the start banner and the default error handler's lines
  server.loadHandlerLibs(config.root());
  std::string indented = createOnlyLines(dir.file("wbs_test_create_only.so")) +
                         "Failed to load handler lib: " + dir.file("wbs_test_no_exports.so") + "\n";
  std::string expected = "Loading handlers in: " + dir.path() + "\n";
  for (size_t at = 0; at < indented.size();) {
    size_t end = indented.find('\n', at);
    expected += "   " + indented.substr(at, end + 1 - at);
    at = end + 1;
  }
  EXPECT_EQ(errors.text(), expected);
  ASSERT_EQ(server.handlerLibCount(), 2u);
  EXPECT_EQ(std::string(server.handlerLib(1)->name().text()), dir.file("wbs_test_complete.so"));
}

TEST(WbsHandlerLib, TheHandlerListNamesTheLibraries) {
  struct Case {
    std::string config;
    u32 libraries;
    std::string errors;
  };
  const std::string path = "handlerPath = \"" + testPluginDir() + "\";";
  const Case cases[] = {
      {path + "handler = \"wbs_test_complete\";", 2, ""},
      {path + "handler = [ \"wbs_test_complete\", \"wbs_test_no_exports\" ];", 2,
       "Failed to load handler lib: " + kNoExportsPath + "\n"},
      {path + "handler = [ ];", 1, "Warning: No handlers defined in config. No pages will be served.\n"},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    DlText config(c.config);
    ASSERT_EQ(config.errors(), 0u) << c.config;
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    WbsWebServer server;
    errors.clear();  // the start banner and the default error handler's lines
    server.loadHandlerLibs(config.root());
    EXPECT_EQ(server.handlerLibCount(), c.libraries) << c.config;
    EXPECT_EQ(errors.text(), c.errors) << c.config;
  }
}

// Memory crosses the boundary both ways: the library grows strings that the program
// allocated and allocates strings that the program then grows and frees. The
// sanitizer build checks that every block returns to the heap it came from.
TEST(WbsHandlerLib, StringsGrowAcrossTheBoundary) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server;
  errors.clear();  // the start banner and the default error handler's lines
  ASSERT_TRUE(server.loadHandlerLib(QoSymbol("wbs_test_complete"), directories({testPluginDir()})));
  DlText definition("type = \"Test-Grow\"; config = { size = 4096; };");
  WbsHandlerEntry entry;
  ASSERT_TRUE(server.createHandler(definition.root(), nullptr, &entry));
  {
    WbsHttpTransaction transaction;
    for (int round = 0; round < 3; ++round) {
      transaction.response()->content.assign("program");
      transaction.request()->rewritePath.assign("/start");
      ASSERT_TRUE(entry.handler()->handle(&transaction));
      EXPECT_EQ(transaction.response()->content.length, 7 + 4096);
      EXPECT_EQ(std::string(transaction.response()->content.data, 7), "program");
      EXPECT_STREQ(transaction.request()->rewritePath.text(),
                   "/start/and/a/good/deal/longer/than/before/inside/the/plug-in");
      std::string grown(10000, 'y');
      ASSERT_TRUE(transaction.response()->errorMessage.append(grown.c_str()));
      EXPECT_EQ(transaction.response()->errorMessage.length, 24 + 10000);
      transaction.reset();
    }
  }
  entry.release();
  EXPECT_EQ(entry.handler(), nullptr);
}

TEST(WbsServerHeap, TheProgramExportsTheHeapAndTheMethodNames) {
  for (const char* name : {"wbsAlloc", "wbsRealloc", "wbsFree", "wbsMethodName"}) {
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
  }
  auto methodName = reinterpret_cast<const char* (*)(u32)>(dlsym(RTLD_DEFAULT, "wbsMethodName"));
  ASSERT_NE(methodName, nullptr);
  EXPECT_STREQ(methodName(3), "PUT");
  EXPECT_STREQ(methodName(9), "*INVALID*");
  EXPECT_STREQ(methodName(1000), "*INVALID*");
  void* block = wbsServerHeap.alloc(16);
  block = wbsServerHeap.realloc(block, 4096, 16);
  wbsServerHeap.free(block);
}

// A program that does not export the heap stops before its main, as a failure.
TEST(WbsServerHeap, AProgramWithoutTheExportsStopsWith255) {
  TempDir dir;
  ChildOptions options;
  options.outFile = dir.file("out");
  options.errFile = dir.file("err");
  ChildProcess child({WBS_HEAP_MISSING_BINARY}, options);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(shellStatus(child.wait()), 255);
  EXPECT_EQ(readWholeFile(dir.file("err")),
            "could not find exported symbol wbsAlloc in server\n"
            "could not find exported symbol wbsRealloc in server\n"
            "could not find exported symbol wbsFree in server\n");
  EXPECT_EQ(readWholeFile(dir.file("out")), "");
}

}  // namespace
