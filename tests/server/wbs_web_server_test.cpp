#include "server/wbs_web_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>

#include "runtime/qo_capture_sink.h"
#include "server/handlers/wbs_std_handlers.h"
#include "server/wbs_handler_entry.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_transaction.h"
#include "server/wbs_written_text.h"
#include "support/raw_http_client.h"

namespace {

const std::string kCompletePath = testPluginDir() + "/wbs_test_complete.so";

// A built-in library of the test program that makes "Test-Hello" too, and counts the
// calls of its handlers.
struct Counts {
  int configured = 0;
  int destroyed = 0;
  std::string configText;
  std::string fileRoot;
};
Counts counts;

class CountingHandler : public WbsRequestHandler {
 public:
  bool configure(const char* configText, const char* fileRoot) override {
    ++counts.configured;
    counts.configText = configText;
    counts.fileRoot = fileRoot != nullptr ? fileRoot : "(null)";
    return true;
  }
  bool handle(WbsTransaction* tx) override {
    tx->response()->status = 204;
    return true;
  }
};

WbsRequestHandler* createCounting(const char* type) {
  return std::string(type) == "Test-Hello" ? new CountingHandler : nullptr;
}
bool destroyCounting(WbsRequestHandler* handler) {
  ++counts.destroyed;
  delete handler;
  return true;
}
const char** listCounting() {
  static const char* types[] = {"Test-Hello", nullptr};
  return types;
}
const char** listNothing() { return nullptr; }
// A library that lists a type it never makes.
WbsRequestHandler* createUnmade(const char*) { return nullptr; }
const char** listUnmade() {
  static const char* types[] = {"Test-Unmade", nullptr};
  return types;
}

class WbsWebServerTest : public ::testing::Test {
 protected:
  void SetUp() override { counts = Counts{}; }

  // The handler of definition made into a fresh entry; the lines written meanwhile.
  std::string create(const std::string& definition, const char* fileRoot, bool expected) {
    DlText text(definition);
    EXPECT_EQ(text.errors(), 0u) << definition;
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    WbsHandlerEntry entry;
    EXPECT_EQ(server.createHandler(text.root(), fileRoot, &entry), expected) << definition;
    EXPECT_EQ(entry.handler() != nullptr, expected) << definition;
    last = std::move(entry);
    return errors.text();
  }

  WbsWebServer server;
  WbsHandlerEntry last;
};

TEST_F(WbsWebServerTest, CreationFailuresSayWhy) {
  struct Case {
    const char* definition;
    std::string expected;
  };
  const Case cases[] = {
      {"type = 7;", "No type given for handler.\n"},
      {"kind = \"Test-Hello\";", "No type given for handler.\n"},
      {"type = \"Nope\";", "Could not find a handler lib that can create a handler of type \"Nope\"\n"},
      {"type = \"Test-Unmade\";",
       "Handler lib \"Unmade\" said it could create \"Test-Unmade\" handler... but failed to create one!\n"},
  };
  server.addHandlerLib(QoSymbol("Unmade"), createUnmade, destroyCounting, listUnmade);
  for (const Case& c : cases) {
    EXPECT_EQ(create(c.definition, nullptr, false), c.expected);
  }
}

TEST_F(WbsWebServerTest, ConfigureRunsOnlyForAConfigBlock) {
  server.addHandlerLib(QoSymbol("Counting"), createCounting, destroyCounting, listCounting);
  EXPECT_EQ(create("type = \"Test-Hello\"; cacheControl = \"max-age=60\";", "/srv", true), "");
  EXPECT_EQ(last.cacheControl, QoSymbol("max-age=60"));
  EXPECT_EQ(create("type = \"Test-Hello\"; config = \"a = 1;\";", "/srv", true), "");
  EXPECT_EQ(counts.configured, 0);

  std::string lines = create("type = \"Test-Hello\"; config = { root = \"www\"; port = 80; };", "/srv", true);
  EXPECT_EQ(lines, "Configuring Test-Hello" + std::string(40 - 22, ' ') + " in /srv\n");
  EXPECT_EQ(counts.configured, 1);
  EXPECT_EQ(counts.configText, "\nroot = \"www\";\nport = 80;\n");
  EXPECT_EQ(counts.fileRoot, "/srv");
  EXPECT_EQ(create("type = \"Test-Hello\"; config = { };", nullptr, true), "Configuring Test-Hello\n");
  EXPECT_EQ(counts.fileRoot, "(null)");
  EXPECT_EQ(last.cacheControl, QoSymbol());
  int before = counts.destroyed;
  last.release();
  EXPECT_EQ(counts.destroyed, before + 1) << "the entry destroys its handler through its library";
}

TEST_F(WbsWebServerTest, AFailedConfigurationDestroysTheHandler) {
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  ASSERT_TRUE(server.loadHandlerLib(QoSymbol("wbs_test_complete"), directories({testPluginDir()})));
  EXPECT_EQ(create("type = \"Test-Refuse\"; config = { a = 1; };", "/srv", false),
            "Configuring Test-Refuse" + std::string(40 - 23, ' ') + " in /srv\n" + "Handler " +
                kCompletePath + ":Test-Refuse:/srv failed configuration, and will not be started.\n");
  EXPECT_EQ(create("type = \"Test-Refuse\"; config = { a = 1; };", nullptr, false),
            "Configuring Test-Refuse\nHandler " + kCompletePath +
                ":Test-Refuse failed configuration, and will not be started.\n");
}

// What a handler writes while it configures itself sits one level in, under its line.
TEST_F(WbsWebServerTest, ConfigureWritesOneLevelIn) {
  server.addHandlerLib(
      QoSymbol("Talking"),
      [](const char*) -> WbsRequestHandler* {
        struct Talking : CountingHandler {
          bool configure(const char*, const char*) override {
            qoErr << "reading\n";
            return true;
          }
        };
        return new Talking;
      },
      destroyCounting, listCounting);
  EXPECT_EQ(create("type = \"Test-Hello\"; config = { };", nullptr, true),
            "Configuring Test-Hello\n   reading\n");
}

TEST_F(WbsWebServerTest, TheLaterRegistrationOfATypeWins) {
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  ASSERT_TRUE(server.loadHandlerLib(QoSymbol("wbs_test_complete"), directories({testPluginDir()})));
  create("type = \"Test-Hello\";", nullptr, true);
  EXPECT_EQ(last.library(), server.handlerLib(1));
  server.addHandlerLib(QoSymbol("Counting"), createCounting, destroyCounting, listCounting);
  server.addHandlerLib(QoSymbol("Nothing"), createCounting, destroyCounting, listNothing);
  create("type = \"Test-Hello\";", nullptr, true);
  EXPECT_EQ(last.library(), server.handlerLib(2));
  WbsHttpTransaction transaction;
  last.handler()->handle(&transaction);
  EXPECT_EQ(transaction.response()->status, 204u);

  // The column is counted after the indent.
  auto typeLine = [](const std::string& library, const char* type) {
    std::string line = library;
    if (line.size() < 60) {
      line.resize(60, ' ');
    }
    return "   " + line + ": " + type + "\n";
  };
  std::string expected = "\nHandler Libs: \n   self\n   " + kCompletePath + "\n   Counting\n   Nothing\n" +
                         "\nSupported Handlers: \n";
  for (const char* type : {"Std-File", "Std-Error", "Std-Rewrite", "Std-Status", "Std-Cgi"}) {
    expected += typeLine("self", type);
  }
  expected += typeLine("Counting", "Test-Hello") + typeLine(kCompletePath, "Test-Refuse") +
              typeLine(kCompletePath, "Test-Grow") + typeLine(kCompletePath, "Test-Error") +
              typeLine(kCompletePath, "Test-Sized") + typeLine(kCompletePath, "Test-Where");
  EXPECT_EQ(writtenText([&](QoCbuf& out) { server.dumpHandlerLibs(out); }), expected);
}

// The built-in library lists the five standard types, compares names exactly, and
// makes those whose handlers the program holds.
TEST(WbsStdHandlers, ListsTheFiveStandardTypes) {
  const char** types = wbsStdListRequestHandlerTypes();
  std::string names;
  for (u32 i = 0; types[i] != nullptr; ++i) {
    names += std::string(types[i]) + " ";
  }
  EXPECT_EQ(names, "Std-File Std-Error Std-Rewrite Std-Status Std-Cgi ");
  for (const char* type : {"std-file", "Std-File ", "", "std-cgi"}) {
    EXPECT_EQ(wbsStdCreateRequestHandler(type), nullptr) << type;
  }
  for (const char* type : {"Std-File", "Std-Error", "Std-Rewrite", "Std-Status", "Std-Cgi"}) {
    WbsRequestHandler* handler = wbsStdCreateRequestHandler(type);
    EXPECT_NE(handler, nullptr) << type;
    EXPECT_TRUE(wbsStdDestroyRequestHandler(handler));
  }
  EXPECT_EQ(wbsStdCreateRequestHandler(nullptr), nullptr);
  EXPECT_TRUE(wbsStdDestroyRequestHandler(nullptr));
}

// A started server answers on its port with its workers, shows them on the status line,
// and its destructor stops the threads before anything they use goes.
TEST(WbsWebServerThreads, StartedServerAnswersAndShowsItsWorkers) {
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  u32 port;
  {
    WbsSocket probe(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
    port = probe.localPort();
  }
  DlText config("listenAddress = \"127.0.0.1\"; handlerPath = \"" + testPluginDir() +
                "\"; handler = \"wbs_test_complete\"; host = { hostname = \"localhost:" +
                std::to_string(port) + "\"; handler = { type = \"Test-Sized\"; }; };");
  auto server = std::make_unique<WbsWebServer>(config.root());
  server->start(config.root());
  ASSERT_TRUE(server->isRunning()) << quiet.text();
  std::string answer = rawExchange(port, "GET /size/2 HTTP/1.0\r\n\r\n", 3000);
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(answer.substr(answer.size() - 2), "01");
  std::string line = writtenText([&](QoCbuf& out) { server->printStatusLine(out); });
  EXPECT_NE(line.find(" Queued: 0/0, Handled: 1, Workers: 2     "), std::string::npos) << line;
  server.reset();
  EXPECT_NE(quiet.text().find("waiting for 2 worker threads to terminate...done.\n"), std::string::npos);
}

}  // namespace
