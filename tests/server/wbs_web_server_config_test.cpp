// The server built from its configuration: every key's default, the logs and their
// banners, the banned lists, the handler lists, the error handler and the dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_mutex.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_web_server.h"
#include "server/wbs_written_text.h"
#include "support/child_process.h"

namespace {

const std::string kRule(52, '-');

// Times of the banners ("2027-01-02 23:41:24") as "TIME", so that a whole text can be
// pinned.
std::string withoutTimes(const std::string& text) {
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  auto isTimeAt = [&](size_t at) {
    for (size_t i = 0; i < shape.size(); ++i) {
      bool digit = std::isdigit(static_cast<unsigned char>(text[at + i])) != 0;
      if (shape[i] == 'd' ? !digit : text[at + i] != shape[i]) {
        return false;
      }
    }
    return true;
  };
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (at + shape.size() <= text.size() && isTimeAt(at)) {
      out += "TIME";
      at += shape.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string pluginsPath() { return "handlerPath = \"" + testPluginDir() + "\";"; }

// The lines of building the server of text and starting it, and the server's dump.
struct StartRun {
  std::string lines;
  std::string dump;
};

// Without start (which would listen) when listen is false: the hosts are only built.
StartRun buildAndStart(const std::string& text, bool listen = true) {
  DlText config(text);
  EXPECT_EQ(config.errors(), 0u) << text;
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server(config.root());
  if (listen) {
    server.start(config.root());
  } else {
    server.configureHost(config["host"]);
  }
  StartRun run{errors.text(), writtenText([&](QoCbuf& out) { out << server; })};
  return run;
}

std::string bannedIPsOf(const std::string& text) {
  DlText config(text);
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server(config.root());
  return writtenText([&](QoCbuf& out) { server.bannedIPs().write(out); });
}

bool isCloseOnExec(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
      int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
      return flags >= 0 && (flags & FD_CLOEXEC) != 0;
    }
  }
  ADD_FAILURE() << path << " is not open";
  return false;
}

}  // namespace

TEST(WbsWebServerConfig, AnEmptyConfigurationServesNothingAndSaysSo) {
  StartRun run = buildAndStart("");
  std::string supported;
  for (const char* type : {"Std-File", "Std-Error", "Std-Rewrite", "Std-Status", "Std-Cgi"}) {
    supported += "      self" + std::string(60 - 4, ' ') + ": " + type + "\n";
  }
  std::string dump =
      "WbsWebServer:\n"
      "   \n"
      "   Config: \n"
      "      spawnMaxWorkers:          8\n"
      "      spawnMinWorkers:          2\n"
      "      spawnNumTasksSpawnWorker: 10\n"
      "      spawnWorkerSleepTime:     1000\n"
      "      spawnWorkerNumSleeps:     30\n"
      "   \n"
      "   Handler Libs: \n"
      "      self\n"
      "   \n"
      "   Supported Handlers: \n" +
      supported +
      "   \n"
      "   ErrorHandler: \n"
      "      Std-Error\n"
      "   \n";
  EXPECT_EQ(
      withoutTimes(run.lines),
      "\n" + kRule + "\nTIME: server started\n" +
          "Warning: No hosts defined in config. No pages will be served.\n" + "\n" + dump +
          "No hosts configured.\n");
  EXPECT_EQ(run.dump, dump);
}

TEST(WbsWebServerConfig, DefaultsAndKeysOfTheWrongType) {
  struct Case {
    std::string config;
    WbsSpawnSettings spawn;
    const char* defaultHost;
    u32 defaultPort;
  };
  const Case cases[] = {
      {"", {8, 2, 10, 1000, 30}, "localhost", 80},
      {"spawnMaxWorkers = 1; spawnMinWorkers = 2;", {1, 2, 10, 1000, 30}, "localhost", 80},
      {"spawnNumTasksSpawnWorker = 3; spawnWorkerSleepTime = 50; spawnWorkerNumSleeps = 0;",
       {8, 2, 3, 50, 0},
       "localhost",
       80},
      {"spawnMaxWorkers = \"4\"; spawnMinWorkers = -1; defaultHost = 7; defaultListenPort = \"81\";",
       {8, 2, 10, 1000, 30},
       "localhost",
       80},
      {"defaultHost = \"intranet\"; defaultListenPort = 8080;", {8, 2, 10, 1000, 30}, "intranet", 8080},
  };
  for (const Case& c : cases) {
    DlText config(c.config);
    ASSERT_EQ(config.errors(), 0u) << c.config;
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    WbsWebServer server(config.root());
    const WbsSpawnSettings& spawn = server.spawnSettings();
    EXPECT_EQ(spawn.maxWorkers, c.spawn.maxWorkers) << c.config;
    EXPECT_EQ(spawn.minWorkers, c.spawn.minWorkers) << c.config;
    EXPECT_EQ(spawn.numTasksSpawnWorker, c.spawn.numTasksSpawnWorker) << c.config;
    EXPECT_EQ(spawn.workerSleepTime, c.spawn.workerSleepTime) << c.config;
    EXPECT_EQ(spawn.workerNumSleeps, c.spawn.workerNumSleeps) << c.config;
    EXPECT_STREQ(server.hostMap().defaultHost().text(), c.defaultHost) << c.config;
    EXPECT_EQ(server.hostMap().defaultPort(), c.defaultPort) << c.config;
  }
}

TEST(WbsWebServerConfig, BannedIPsTakeOnlyNonZeroAddresses) {
  struct Case {
    const char* config;
    const char* banned;
  };
  const Case cases[] = {
      {"bannedIPs = \"10.0.0.1\";", "10.0.0.1\n"},
      {"bannedIPs = \"1.256.0.0\";", ""},
      {"bannedIPs = \"a.b.c.d\";", ""},
      {"bannedIPs = \"0.0.0.0\";", ""},
      {"bannedIPs = [ \"192.168.0.9\", \"300.1.1.1\", 5, \"10.0.0.1\", \"10.0.0.1\" ];",
       "10.0.0.1\n192.168.0.9\n"},
      {"bannedIPs = 167772161;", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bannedIPsOf(c.config), c.banned) << c.config;
  }
}

TEST(WbsWebServerConfig, TheParserSettingsComeFromTheirKeys) {
  DlText config("bannedUserAgents = [ \"EvilBot\", \"bad(\", 4, \"^curl\" ]; maxContentLength = 1024;");
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server(config.root());
  const WbsParseSettings& settings = server.parseSettings();
  EXPECT_EQ(settings.bannedUserAgents.count(), 2u) << "bad( does not compile: " << errors.text();
  EXPECT_EQ(settings.maxContentLength, 1024u);
  DlText none("maxContentLength = -5;");
  WbsWebServer defaults(none.root());
  EXPECT_EQ(defaults.parseSettings().maxContentLength, WbsParseSettings::kDefaultMaxContentLength);
  EXPECT_TRUE(defaults.parseSettings().bannedUserAgents.empty());
}

TEST(WbsWebServerConfig, AddBannedIPJoinsTheSetAndShortFormsAreNamed) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server;
  errors.clear();
  server.addBannedIP("10.0.0.1");
  server.addBannedIP("0.0.0.0");
  server.addBannedIP("10.1");
  EXPECT_EQ(errors.text(), "Warning: banned IP \"10.1\" is not four numbers; banning 0.0.10.1\n");
  EXPECT_TRUE(server.bannedIPs().contains(0x0A000001));
  EXPECT_TRUE(server.bannedIPs().contains(0x00000A01));
  EXPECT_FALSE(server.bannedIPs().contains(0));
}

// Listen threads look addresses up while another thread bans more; the thread sanitizer
// build watches the set.
TEST(WbsWebServerConfig, BansJoinWhileListenersLookUp) {
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server;
  constexpr int kBans = 200;
  qoMutexAddRef();
  std::atomic<bool> done{false};
  std::vector<std::thread> listeners;
  std::vector<int> seen(4, 0);
  for (int t = 0; t < 4; ++t) {
    listeners.emplace_back([&, t] {
      while (!done.load()) {
        seen[t] += server.bannedIPs().contains(0x0A000000 + kBans) ? 1 : 0;
      }
    });
  }
  for (int i = 1; i <= kBans; ++i) {
    server.addBannedIP(("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str());
  }
  done.store(true);
  for (std::thread& listener : listeners) {
    listener.join();
  }
  qoMutexRelease();
  for (int i = 1; i <= kBans; ++i) {
    EXPECT_TRUE(server.bannedIPs().contains(0x0A000000 + static_cast<u32>(i))) << i;
  }
}

TEST(WbsWebServerConfig, HandlerListsAndDirectoryScans) {
  struct Case {
    std::string config;
    u32 libraries;
    std::string lines;
  };
  const Case cases[] = {
      {pluginsPath() + "handler = [ ];", 1,
       "Warning: No handlers defined in config. No pages will be served.\n"},
      {pluginsPath() + "handler = \"wbs_test_complete\";", 2, ""},
      {"handlerPath = [ \"" + testPluginDir() + "\" ];", 2, "Loading handlers in: " + testPluginDir() + "\n"},
      {"handler = 3;", 1, "Warning: No handlers defined in config. No pages will be served.\n"},
  };
  for (const Case& c : cases) {
    DlText config(c.config + "errorHandler = { type = \"Std-File\"; };");
    ASSERT_EQ(config.errors(), 0u) << c.config;
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    WbsWebServer server(config.root());
    EXPECT_EQ(server.handlerLibCount(), c.libraries) << c.config;
    std::string text = withoutTimes(errors.text());
    std::string start = "\n" + kRule + "\nTIME: server started\n";
    ASSERT_EQ(text.rfind(start, 0), 0u) << text;
    std::string lines = text.substr(start.size());
    // The scan's own lines (the rejected plug-ins) stand indented under its heading.
    EXPECT_EQ(lines.substr(0, c.lines.size()), c.lines) << c.config;
    EXPECT_EQ(lines.find("Loading handlers in: ") != std::string::npos,
              c.config.find("handler =") == std::string::npos)
        << c.config;
  }
}

TEST(WbsWebServerConfig, WorkingDirectoryResolvesTheServersPathsWithoutMovingTheProcess) {
  std::filesystem::path before = std::filesystem::current_path();
  DlText config("workingDirectory = \"" + testPluginDir() +
                "\"; handlerPath = \"plugins-not-here\";"
                "handler = \"wbs_test_complete\";");
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  {
    WbsWebServer server(config.root());
    EXPECT_NE(errors.text().find("Failed to find handler lib: wbs_test_complete.so"), std::string::npos);
    EXPECT_EQ(server.resolvePath(QoSymbol("www")), QoSymbol((testPluginDir() + "/www").c_str()));
    EXPECT_EQ(server.resolvePath(QoSymbol("/srv")), QoSymbol("/srv"));
  }
  DlText here("workingDirectory = \"" + testPluginDir() + "\"; handler = \"wbs_test_complete\";");
  WbsWebServer server(here.root());
  EXPECT_EQ(server.handlerLibCount(), 2u) << "found in the working directory: " << errors.text();
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(WbsWebServerConfig, TheSystemLogGetsItsDirectoryBothBannersAndEveryLine) {
  TempDir dir;
  std::string name = dir.file("logs/deeper/system.log");
  DlText config("systemLogFile = \"" + name + "\"; accessLogFile = \"" + dir.file("access/access.log") +
                "\";");
  {
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    WbsWebServer server(config.root());
    EXPECT_TRUE(isCloseOnExec(name));
    EXPECT_TRUE(isCloseOnExec(dir.file("access/access.log")));
    qoErr << "a diagnostic line\n";
    server.accessLog() << "an access line\n";
    EXPECT_NE(readWholeFile(name).find("a diagnostic line\n"), std::string::npos) << "flushed at once";
  }
  {
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    qoErr << "after the server\n";
  }
  std::string text = withoutTimes(readWholeFile(name));
  std::string start = "\n" + kRule + "\nTIME: server started\n";
  std::string end = "a diagnostic line\n\nTIME: server shutdown\n" + kRule + "\n";
  EXPECT_EQ(text.rfind(start, 0), 0u) << text;
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_EQ(readWholeFile(dir.file("access/access.log")), "an access line\n");
}

TEST(WbsWebServerConfig, ALogThatCannotBeOpenedIsReportedAndLeftOut) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("taken"));
  std::ofstream(dir.file("file")) << "x";
  struct Case {
    std::string config;
    std::string line;
  };
  const Case cases[] = {
      {"systemLogFile = \"" + dir.file("taken") + "\";",
       "Error opening system log \"" + dir.file("taken") + "\": "},
      {"accessLogFile = \"" + dir.file("taken") + "\";",
       "Error opening access log \"" + dir.file("taken") + "\": "},
      {"accessLogFile = \"" + dir.file("file/sub/access.log") + "\";",
       "Error making access log file directory \"" + dir.file("file/sub/access.log") + "\": "},
  };
  for (const Case& c : cases) {
    DlText config(c.config);
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    WbsWebServer server(config.root());
    EXPECT_NE(errors.text().find(c.line), std::string::npos) << errors.text();
    EXPECT_EQ(server.accessLog().sinkCount(), 0u);
  }
}

TEST(WbsWebServerConfig, TheDumpLaysOutEverySection) {
  StartRun run =
      buildAndStart(pluginsPath() +
                        "handler = \"wbs_test_complete\"; accessLogFile = \"/dev/null\";"
                        "cacheControl = \"no-cache\"; bannedUserAgents = \"bot\"; bannedUrls = [ \"php\" ];"
                        "bannedIPs = \"10.0.0.1\";"
                        "errorHandler = { type = \"Test-Error\"; cacheControl = \"no-store\"; };"
                        "host = { hostname = \"localhost:0\"; handler = { type = \"Test-Hello\"; }; };",
                    false);
  const std::string& dump = run.dump;
  for (const std::string& line : {
           std::string("\n      accessLogFile:            /dev/null\n"),
           std::string("\n      cacheControl:             no-cache\n"),
           std::string("\n   Banned User Agents: \n      "),
           std::string("\n   Banned URLs: \n      "),
           std::string("\n   Banned IPs: \n      10.0.0.1\n"),
           std::string("\n   ErrorHandler: \n      Test-Error" + std::string(40 - 10, ' ') +
                       "Cache Control: no-store\n"),
           std::string("\n   Hosts: \n      " + std::string(40, '-') + "\n      WbsHost:\n"),
       }) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\nin\n" << dump;
  }
  EXPECT_EQ(dump.find("systemLogFile"), std::string::npos) << "only what is set";
  EXPECT_NE(run.lines.find("bad port spec given: \"0\". Defaulting to 80\n"), std::string::npos) << run.lines;
}
