// The server over the wire: corvane-serve on a free loopback port with the complete test
// plug-in as its handler, met by a raw socket client, curl, ab and wrk.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/wbs_access_log.h"
#include "server/wbs_corvane_process.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_request_cases.h"
#include "server/wbs_socket.h"
#include "support/child_process.h"
#include "support/raw_http_client.h"

namespace {

using namespace std::chrono_literals;

constexpr int kAnswerWait = 3000;

// A sanitizer build holds freed memory back for a while, so its size tells nothing of leaks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The body that Test-Sized answers for /size/N.
std::string sizedBody(size_t length) {
  static const std::string line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
  std::string body;
  while (body.size() < length) {
    body += line.substr(0, length - body.size());
  }
  return body;
}

// corvane-serve with one host of the "Test-Sized" handler on a free port, for one test.
class ServedHost : public CorvaneProcess {
 public:
  explicit ServedHost(const std::string& extraKeys = "", const std::string& hostKeys = "") {
    start("listenAddress = \"127.0.0.1\";\nhandlerPath = \"" + testPluginDir() +
          "\";\nhandler = \"wbs_test_complete\";\naccessLogFile = \"" + accessLogName() + "\";\n" +
          extraKeys + "host = { hostname = \"localhost:" + portText() + "\";\n" + hostKeys +
          "  handler = { type = \"Test-Sized\"; }; };\n");
  }

  std::string accessLogName() const { return file("access.log"); }
};

std::string get(const std::string& path, const std::string& headers = "Connection: keep-alive\r\n") {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
}

TEST(WbsWire, RequestTable) {
  ServedHost served("bannedUrls = [ \"\\\\.php$\" ];\n");
  ASSERT_TRUE(served.isListening()) << served.errors();
  struct Row {
    const char* name;
    std::string bytes;
    const char* statusLine;  // "" for no answer at all
    bool closed;
  };
  const Row rows[] = {
      {"keep-alive", get("/size/3"), "HTTP/1.1 200 OK\r\n", false},
      {"no keep-alive asked", get("/size/3", ""), "HTTP/1.1 200 OK\r\n", true},
      {"HTTP/1.0", "GET /size/3 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"handler's status", get("/status/404"), "HTTP/1.1 404 Not Found\r\n", false},
      {"nobody answers", get("/none"), "HTTP/1.1 500 Internal Server Error\r\n", false},
      {"banned url", get("/x.php"), "", true},
      {"head line too long", "GET / HTTP/1.1\r\nX-Long: " + std::string(5000, 'a'), "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawHttpClient client(static_cast<unsigned>(served.port()));
    ASSERT_TRUE(client.send(row.bytes));
    std::string answer =
        row.closed ? client.readUntilClosed(kAnswerWait) : client.readUntil("\r\n\r\n", kAnswerWait);
    EXPECT_EQ(answer.substr(0, std::strlen(row.statusLine)), row.statusLine) << answer;
    if (std::string(row.statusLine).empty()) {
      EXPECT_EQ(answer, "");
    }
    EXPECT_EQ(client.closedByPeer(), row.closed) << answer;
    if (!row.closed) {
      ASSERT_TRUE(client.send(get("/size/2")));
      EXPECT_NE(client.readResponse(2, kAnswerWait).find("\r\n\r\n01"), std::string::npos);
    }
  }
  std::string log = readWholeFile(served.accessLogName());
  EXPECT_EQ(log.find("x.php"), std::string::npos) << "no line for a banned url";
}

// Final status lines in an answer, a "100 Continue" not counted.
size_t answerCount(const std::string& answer) {
  size_t count = 0;
  for (size_t at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1)) {
    count += answer.compare(at, 12, "HTTP/1.1 100") == 0 ? 0 : 1;
  }
  return count;
}

// The parser's request table sent to the running server, each row on a connection of
// its own that ends after the bytes: a parsed request gets one answer, a refused one its
// status, and one given up gets nothing; every connection is closed by the server.
TEST(WbsWire, ParserTableOverTheWire) {
  using namespace wbs_request_cases;
  ServedHost served(std::string("bannedUserAgents = [ \"") + kBannedAgentPattern +
                    "\" ];\nmaxContentLength = " + std::to_string(kMaxContentLength) + ";\n");
  ASSERT_TRUE(served.isListening()) << served.errors();
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    RawHttpClient client(static_cast<unsigned>(served.port()));
    client.send(row.bytes);
    client.finishSending();
    std::string answer = client.readUntilClosed(kAnswerWait);
    EXPECT_TRUE(client.closedByPeer());
    if (row.result == WBS_PARSE_OK) {
      EXPECT_EQ(answerCount(answer), 1u) << answer;
    } else if (row.result == WBS_PARSE_REFUSED) {
      EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << answer;
      EXPECT_EQ(answerCount(answer), 1u) << answer;
    } else {
      EXPECT_EQ(answer, "");
    }
  }
  for (const char* text : kSmuggling) {
    SCOPED_TRACE(text);
    RawHttpClient client(static_cast<unsigned>(served.port()));
    client.send(text);
    client.finishSending();
    EXPECT_LE(answerCount(client.readUntilClosed(kAnswerWait)), 1u);
  }
  EXPECT_EQ(served.stop(), 0);
  EXPECT_EQ(readWholeFile(served.accessLogName()).find("\"/admin\""), std::string::npos);
}

TEST(WbsWire, PipeliningAndSlowHeaders) {
  ServedHost served;
  ASSERT_TRUE(served.isListening()) << served.errors();
  RawHttpClient client(static_cast<unsigned>(served.port()));
  ASSERT_TRUE(client.send(get("/size/3") + get("/size/5") + get("/size/7", "")));
  std::string answers = client.readUntilClosed(kAnswerWait);
  std::vector<std::string> bodies;
  for (size_t at = answers.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200 OK\r\n", at + 1)) {
    size_t end = answers.find("\r\n\r\n", at);
    bodies.push_back(end == std::string::npos ? "" : answers.substr(end + 4, 3));
  }
  ASSERT_EQ(bodies.size(), 3u) << answers;
  EXPECT_EQ(bodies[0], "012");
  EXPECT_TRUE(client.closedByPeer());

  // A client that stops in the middle of its head is given up after the receive wait.
  RawHttpClient slow(static_cast<unsigned>(served.port()));
  auto before = std::chrono::steady_clock::now();
  slow.send("GET /size/3 HTTP/1.1\r\nHost: localhost\r\n");
  EXPECT_EQ(slow.readUntilClosed(5000), "");
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_TRUE(slow.closedByPeer());
  EXPECT_GT(waited, 900ms);
  EXPECT_LT(waited, 2500ms);
}

// Header block of a curl request: the lines in order, the Date value masked.
std::string headersOf(const std::string& curlArguments) {
  std::string text = wbsRunCommand("curl -sS -o /dev/null -D - --max-time 5 " + curlArguments);
  return maskDate(text);
}

TEST(WbsWire, CurlHeaderBlocksAndEntityTags) {
  ServedHost served;
  ASSERT_TRUE(served.isListening()) << served.errors();
  EXPECT_EQ(headersOf("-H 'Connection: keep-alive' " + served.url("/size/3")),
            "HTTP/1.1 200 OK\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117\r\n"
            "ETag: \"d5a06ab0\"\r\nConnection: keep-alive\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: 3\r\n\r\n");
  std::string head = wbsRunCommand("curl -sS -I --max-time 5 " + served.url("/size/600"));
  EXPECT_NE(head.find("Content-Length: 600\r\n"), std::string::npos) << head;
  std::string headAnswer = rawExchange(static_cast<unsigned>(served.port()),
                                       "HEAD /size/600 HTTP/1.1\r\nHost: localhost\r\n\r\n", kAnswerWait);
  EXPECT_EQ(headAnswer.substr(headAnswer.size() - 4), "\r\n\r\n") << "no body after a HEAD";

  std::string plain = headersOf(served.url("/size/3"));
  size_t tagStart = plain.find("ETag: ") + 6;
  std::string tag = plain.substr(tagStart, plain.find("\r\n", tagStart) - tagStart);
  EXPECT_EQ(headersOf("-H 'If-None-Match: " + tag + "' " + served.url("/size/3")),
            "HTTP/1.1 304 Not Modified\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117\r\n"
            "ETag: " +
                tag + "\r\n\r\n");
  EXPECT_EQ(headersOf("-H 'If-None-Match: " + tag + "' -H 'Cache-Control: no-cache' " + served.url("/size/3"))
                .substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(headersOf("-X POST -H 'If-None-Match: \"abc\"' " + served.url("/etag/abc")),
            "HTTP/1.1 412 Precondition Failed\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117\r\n"
            "ETag: \"abc\"\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST(WbsWire, GzipAtTheThreshold) {
  ServedHost served;
  ASSERT_TRUE(served.isListening()) << served.errors();
  for (size_t length : {size_t{499}, size_t{500}, size_t{70000}}) {
    SCOPED_TRACE(length);
    std::string url = served.url("/size/" + std::to_string(length));
    std::string raw = served.file("raw.gz");
    std::string headers = headersOf("-H 'Accept-Encoding: gzip' -o " + raw + " " + url);
    bool compressed = length >= 500;
    EXPECT_EQ(headers.find("Content-Encoding:gzip\r\n") != std::string::npos, compressed) << headers;
    EXPECT_EQ(headers.find("Vary: Accept-Encoding\r\n") != std::string::npos, compressed) << headers;
    std::string body = sizedBody(length);
    EXPECT_EQ(wbsRunCommand("curl -sS --compressed --max-time 5 " + url), body);
    wbsRunCommand("curl -sS --max-time 5 -H 'Accept-Encoding: gzip' -o " + raw + " " + url);
    if (compressed) {
      EXPECT_EQ(wbsRunCommand("gzip -dc < " + raw), body);
      EXPECT_EQ(wbsRunCommand("python3 -c 'import gzip,sys; "
                    "sys.stdout.buffer.write(gzip.decompress(open(sys.argv[1],\"rb\").read()))' " +
                    raw),
                body);
    } else {
      EXPECT_EQ(readWholeFile(raw), body);
    }
    EXPECT_EQ(wbsRunCommand("curl -sS --max-time 5 " + url), body) << "no Accept-Encoding: plain";
  }
}

// The figure after label in the output of ab or wrk; -1 when absent.
long figure(const std::string& output, const std::string& label) {
  size_t at = output.find(label);
  return at == std::string::npos ? -1 : std::strtol(output.c_str() + at + label.size(), nullptr, 10);
}

long residentKilobytes(pid_t pid) {
  return figure(readWholeFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS:");
}

// HTTP/1.0 clients with and without keep-alive, and a short wrk load at 8 connections:
// every request answered, no socket errors, memory stable.
TEST(WbsWire, AbAndWrkSmoke) {
  ServedHost served("spawnMinWorkers = 8; spawnMaxWorkers = 16;\n");
  ASSERT_TRUE(served.isListening()) << served.errors();
  for (const char* keepAlive : {"", "-k "}) {
    SCOPED_TRACE(keepAlive);
    std::string output =
        wbsRunCommand(std::string("ab -q -n 2000 -c 8 ") + keepAlive + served.url("/size/100") + " 2>&1");
    EXPECT_EQ(figure(output, "Complete requests:"), 2000) << output;
    EXPECT_EQ(figure(output, "Failed requests:"), 0) << output;
    EXPECT_EQ(output.find("Non-2xx"), std::string::npos) << output;
  }
  long before = 0;
  for (int round = 0; round < 2; ++round) {
    for (const char* header : {"-H 'Connection: keep-alive' ", ""}) {
      SCOPED_TRACE(header);
      std::string output = wbsRunCommand(std::string("wrk -t2 -c8 -d2s ") + header + served.url("/size/100") + " 2>&1");
      EXPECT_GT(figure(output, "Requests/sec:"), 0) << output;
      EXPECT_EQ(output.find("Socket errors"), std::string::npos) << output;
      EXPECT_EQ(output.find("Non-2xx"), std::string::npos) << output;
    }
    long resident = residentKilobytes(served.pid());
    if (round == 0) {
      before = resident;
    } else if (!kSanitized) {
      EXPECT_LT(resident, before + before / 10 + 1024) << "memory grew from " << before << " kB";
    }
  }
  EXPECT_EQ(served.stop(), 0) << served.errors();
}

TEST(WbsWire, AccessLogOfHostileRequests) {
  ServedHost served;
  ASSERT_TRUE(served.isListening()) << served.errors();
  struct Row {
    std::string bytes;
    const char* host;
    const char* path;
    const char* agent;
  };
  const std::string port = std::to_string(served.port());
  const Row rows[] = {
      {get("/size/1", "User-Agent: plain\r\n"), "localhost", "/size/1", "plain"},
      {get("/size/2%22,x%5C", "User-Agent: x\r\n"), "localhost", "/size/2\",x\\", "x"},
      {get("/size/3", "User-Agent: a \"quoted\", agent\r\n"), "localhost", "/size/3", "a \"quoted\", agent"},
      {"GET /size/4 HTTP/1.1\r\nHost: a,b\r\nConnection: keep-alive\r\n\r\n", "a,b", "/size/4", nullptr},
  };
  for (const Row& row : rows) {
    RawHttpClient client(static_cast<unsigned>(served.port()));
    client.send(row.bytes);
    client.readUntil("\r\n\r\n", kAnswerWait);
  }
  EXPECT_EQ(served.stop(), 0);
  std::string log = readWholeFile(served.accessLogName());
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log.substr(start, end - start + 1));
  }
  ASSERT_EQ(lines.size(), std::size(rows)) << log;
  for (size_t at = 0; at < lines.size(); ++at) {
    SCOPED_TRACE(lines[at]);
    WbsAccessRecord record;
    ASSERT_TRUE(wbsReadAccessRecord(lines[at].data(), static_cast<u32>(lines[at].size()), record));
    EXPECT_EQ(std::string(record.fields[kAccessHost].buffer()), std::string(rows[at].host) + ":" + port);
    EXPECT_STREQ(record.fields[kAccessClient].buffer(), "127.0.0.1");
    EXPECT_STREQ(record.fields[kAccessMethod].buffer(), "GET");
    EXPECT_STREQ(record.fields[kAccessPath].buffer(), rows[at].path);
    EXPECT_STREQ(record.fields[kAccessAgent].buffer(), rows[at].agent == nullptr ? "" : rows[at].agent);
    EXPECT_EQ(record.quoted[kAccessAgent], rows[at].agent != nullptr);
  }
}

// Many clients at once: every request answered; a stop while they run ends the server in
// order, also with keep-alive clients that keep sending.
TEST(WbsWire, LoadAndStopWhileRequestsRun) {
  ServedHost served("spawnMinWorkers = 2; spawnMaxWorkers = 8;\n");
  ASSERT_TRUE(served.isListening()) << served.errors();
  std::atomic<int> answered{0};
  std::atomic<bool> running{true};
  std::vector<std::thread> clients;
  for (int client = 0; client < 16; ++client) {
    clients.emplace_back([&] {
      for (int request = 0; request < 20; ++request) {
        if (rawExchange(static_cast<unsigned>(served.port()), get("/size/10", ""), kAnswerWait)
                .find("200 OK") != std::string::npos) {
          ++answered;
        }
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(answered.load(), 16 * 20);
  clients.clear();
  for (int client = 0; client < 4; ++client) {
    clients.emplace_back([&] {
      RawHttpClient keeping(static_cast<unsigned>(served.port()));
      while (running && keeping.send(get("/size/10"))) {
        keeping.readResponse(10, 500);
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(served.stop(), 0) << served.errors();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  running = false;
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_NE(served.errors().find("worker threads to terminate...done.\n"), std::string::npos)
      << served.errors();
}

}  // namespace
