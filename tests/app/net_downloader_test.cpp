#include "app/net_downloader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_fault.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "support/child_process.h"
#include "support/loopback_http_server.h"

namespace {

using Requests = std::vector<std::string>;

std::string textOf(const QoCbuf& buffer) { return std::string(buffer.buffer(), buffer.cursor()); }

std::string curlError(CURLcode code, const std::string& url) {
  return std::string("Curl hard error: ") + curl_easy_strerror(code) + ", while downloading \"" +
         url + "\"\n";
}

std::string httpError(int status, const std::string& url) {
  return "Http response " + std::to_string(status) + " for \"" + url + "\"\n";
}

// Bytes of every value, NULs included, in a body larger than one write callback.
std::string binaryBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    body[i] = static_cast<char>((i * 7919) >> 3);
  }
  return body;
}

std::string writtenErrorText(const NetDownloader& downloader) {
  QoCbuf text;
  downloader.writeErrorText(text);
  return textOf(text);
}

// Locking is on, as in the running program, so that a lock left taken by one transfer
// would hang the next one instead of passing unnoticed.
class NetDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qoMutexAddRef();
    ASSERT_TRUE(mServer.started());
  }
  void TearDown() override { qoMutexRelease(); }

  LoopbackHttpServer mServer;
  TempDir mDir;
};

TEST_F(NetDownloaderTest, OutcomesOfOneDownloaderInTurn) {
  const std::string pack = binaryBody(300000);
  std::ofstream(mDir.file("pack.bin"), std::ios::binary) << pack;
  std::ofstream(mDir.file("local.txt")) << "local secret";
  mServer.serveDirectory(mDir.path());
  mServer.route("/moved-to", LoopbackReply::ok("followed"));

  const std::string x = mServer.url("/x");
  const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/x";
  const std::string withCredentials = "http://user:secret@127.0.0.1:" + std::to_string(mServer.port()) + "/x";
  const std::string refusedWithCredentials = "http://user:secret@" + refused.substr(7);

  struct Case {
    const char* name;
    LoopbackReply reply;  // the answer to /x
    std::string url;
    bool success;
    u32 state;
    u32 httpCode;
    std::string body;  // appended after "prefix:"
    std::string error;
    Requests requests;
  };
  const Case cases[] = {
      {"200", LoopbackReply::ok("hello"), x, true, 0, 200, "hello", "Success", {"GET /x"}},
      {"404 keeps its body", LoopbackReply::status(404, "missing"), x, false, 3, 404, "missing",
       httpError(404, x), {"GET /x"}},
      {"301 is not followed", LoopbackReply::redirect(301, "/moved-to"), x, false, 3, 301, "",
       httpError(301, x), {"GET /x"}},
      {"302 is not followed", LoopbackReply::redirect(302, mServer.url("/moved-to")), x, false, 3,
       302, "", httpError(302, x), {"GET /x"}},
      {"200 with an empty body", LoopbackReply::ok(""), x, true, 0, 200, "", "Success", {"GET /x"}},
      {"a file of the served directory", LoopbackReply::ok(""), mServer.url("/pack.bin"), true, 0,
       200, pack, "Success", {"GET /pack.bin"}},
      // The connection kept alive from the row before dies without an answer, and the
      // library asks once more on a fresh one before it gives up.
      {"closed without an answer", LoopbackReply::closeWithoutAnswer(), x, false, 2, 200, "",
       curlError(CURLE_GOT_NOTHING, x), {"GET /x", "GET /x"}},
      {"refused connection", LoopbackReply::ok("unused"), refused, false, 2, 200, "",
       curlError(CURLE_COULDNT_CONNECT, refused), {}},
      {"file URL", LoopbackReply::ok("unused"), "file://" + mDir.file("local.txt"), false, 2, 200,
       "", curlError(CURLE_UNSUPPORTED_PROTOCOL, "file://" + mDir.file("local.txt")), {}},
      {"ftp URL", LoopbackReply::ok("unused"), "ftp://127.0.0.1:" + std::to_string(mServer.port()) + "/x",
       false, 2, 200, "",
       curlError(CURLE_UNSUPPORTED_PROTOCOL, "ftp://127.0.0.1:" + std::to_string(mServer.port()) + "/x"),
       {}},
      {"credentials hidden from an HTTP error", LoopbackReply::status(404), withCredentials, false,
       3, 404, "", httpError(404, x), {"GET /x"}},
      {"credentials hidden from a transfer error", LoopbackReply::ok("unused"),
       refusedWithCredentials, false, 2, 200, "", curlError(CURLE_COULDNT_CONNECT, refused), {}},
  };

  NetDownloader downloader;
  ASSERT_TRUE(downloader.hasHandle());
  for (const Case& c : cases) {
    mServer.route("/x", c.reply);
    mServer.clearRequests();
    QoCbuf output("prefix:");
    EXPECT_EQ(downloader.download(c.url.c_str(), output), c.success) << c.name;
    EXPECT_EQ(downloader.state(), c.state) << c.name;
    EXPECT_EQ(downloader.httpCode(), c.httpCode) << c.name;
    EXPECT_EQ(textOf(output), "prefix:" + c.body) << c.name;
    EXPECT_EQ(downloader.errorText(), c.error) << c.name;
    EXPECT_EQ(writtenErrorText(downloader), c.error) << c.name;
    EXPECT_EQ(mServer.requests(), c.requests) << c.name;
  }
}

// Whatever the server does, the transfer ends with a transfer error within its limits,
// holding no more than its bound, and the downloader works normally afterwards.
TEST_F(NetDownloaderTest, HostileServersAreBoundedInTimeAndSize) {
  const std::string announcedTooLong(4096, 'x');
  struct Case {
    const char* name;
    LoopbackReply reply;
    NetDownloaderLimits limits;
    u64 maxBody;
    CURLcode code;
  };
  const Case cases[] = {
      // Accepts and never answers: the low-speed window ends the wait.
      {"stall", LoopbackReply::stall(60), {5, 512, 1, 0}, kNetDefaultMaxBodyBytes, CURLE_OPERATION_TIMEDOUT},
      // A byte every half second never reaches the low speed.
      {"trickle", LoopbackReply::trickle(0.5), {5, 512, 1, 0}, kNetDefaultMaxBodyBytes,
       CURLE_OPERATION_TIMEDOUT},
      // Fast enough for the low speed, but never done: the total time ends it.
      {"slow body past the total time", LoopbackReply::trickle(0.05), {5, 1, 30, 2}, kNetDefaultMaxBodyBytes,
       CURLE_OPERATION_TIMEDOUT},
      {"endless body", LoopbackReply::endless(), {5, 512, 5, 0}, 1u << 20, CURLE_FILESIZE_EXCEEDED},
      {"announced length beyond the bound", LoopbackReply::ok(announcedTooLong), {5, 512, 5, 0}, 4095,
       CURLE_FILESIZE_EXCEEDED},
  };
  const std::string url = mServer.url("/hostile");
  mServer.route("/fine", LoopbackReply::ok("after"));
  for (const Case& c : cases) {
    mServer.route("/hostile", c.reply);
    NetDownloader downloader;
    downloader.setLimits(c.limits);
    QoCbuf output;
    EXPECT_FALSE(downloader.download(url.c_str(), output, c.maxBody)) << c.name;
    EXPECT_EQ(downloader.state(), 2u) << c.name;
    EXPECT_EQ(downloader.errorText(), curlError(c.code, url)) << c.name;
    EXPECT_LE(output.cursor(), c.maxBody) << c.name;
    EXPECT_FALSE(downloader.cutByClose()) << c.name;

    QoCbuf after;
    EXPECT_TRUE(downloader.download(mServer.url("/fine").c_str(), after, 5)) << c.name;
    EXPECT_EQ(textOf(after), "after") << c.name;
  }
}

// The limits of each new downloader come from the process-wide defaults, which are
// meant to stop a silent server within a few seconds.
TEST_F(NetDownloaderTest, NewDownloadersTakeTheDefaultLimits) {
  EXPECT_GT(netDownloaderDefaultLimits().mLowSpeedBytesPerSecond, 2u) << "a byte every half second passes";
  EXPECT_LE(netDownloaderDefaultLimits().mLowSpeedSeconds, 10u);
  EXPECT_EQ(netDownloaderDefaultLimits().mTotalSeconds, kNetTransferTimeLimitSeconds);
  NetDownloaderLimits saved = netDownloaderDefaultLimits();
  netDownloaderDefaultLimits() = {5, 1, 1, 7};
  NetDownloader downloader;
  netDownloaderDefaultLimits() = saved;
  EXPECT_EQ(downloader.limits().mTotalSeconds, 7u);
  EXPECT_EQ(downloader.limits().mLowSpeedSeconds, 1u);
}

// A close request ends the transfer that waits on a silent server, and no transfer
// starts while it stands.
TEST_F(NetDownloaderTest, CloseRequestEndsTheTransferAndStartsNoOther) {
  ASSERT_TRUE(qopInstallCloseSignals());
  mServer.route("/silent", LoopbackReply::stall(60));
  mServer.route("/x", LoopbackReply::ok("after"));
  const std::string silent = mServer.url("/silent");
  NetDownloader downloader;
  downloader.setLimits({5, 0, 0, 0});  // nothing but the close request ends the wait
  std::future<bool> transfer = std::async(std::launch::async, [&downloader, &silent]() {
    QoCbuf output;
    return downloader.download(silent.c_str(), output);
  });
  for (int wait = 0; wait < 3000 && mServer.requests().empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(mServer.requests(), Requests{"GET /silent"});
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_FALSE(transfer.get());
  EXPECT_TRUE(downloader.cutByClose());
  EXPECT_EQ(downloader.errorText(), curlError(CURLE_ABORTED_BY_CALLBACK, silent));

  mServer.clearRequests();
  QoCbuf output;
  EXPECT_FALSE(downloader.download(mServer.url("/x").c_str(), output));
  EXPECT_TRUE(downloader.cutByClose());
  EXPECT_TRUE(mServer.requests().empty());

  qopTakeCloseSignals();
  qopForgetCloseRequest();
  EXPECT_TRUE(downloader.download(mServer.url("/x").c_str(), output));
  EXPECT_EQ(textOf(output), "after");
}

TEST_F(NetDownloaderTest, RepliesFollowTheAttempts) {
  mServer.route("/x", {LoopbackReply::status(404, "a"), LoopbackReply::status(500, "b"),
                       LoopbackReply::ok("c")});
  NetDownloader downloader;
  std::vector<u32> codes;
  std::string bodies;
  for (int attempt = 0; attempt < 4; ++attempt) {
    QoCbuf output;
    downloader.download(mServer.url("/x").c_str(), output);
    codes.push_back(downloader.httpCode());
    bodies += textOf(output);
  }
  EXPECT_EQ(codes, (std::vector<u32>{404, 500, 200, 200}));
  EXPECT_EQ(bodies, "abcc");
  EXPECT_EQ(mServer.requests(), Requests(4, "GET /x"));
}

struct DoneCall {
  std::string url;
  std::string output;
  bool success;
  std::string errorText;  // of the downloader, read inside the call
};
std::vector<DoneCall> doneCalls;
const NetDownloader* doneDownloader = nullptr;

void recordDone(const char* url, QoStream& output, bool success) {
  doneCalls.push_back({url, textOf(static_cast<QoCbuf&>(output)), success, doneDownloader->errorText()});
}

TEST_F(NetDownloaderTest, PerformCallsTheCompletionOnlyAfterAnAnswer) {
  mServer.route("/ok", LoopbackReply::ok("body"));
  mServer.route("/missing", LoopbackReply::status(404, "none"));
  const std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/";
  struct Case {
    std::string url;
    u32 result;
    std::vector<DoneCall> calls;
  };
  const Case cases[] = {
      {mServer.url("/ok"), 0, {{mServer.url("/ok"), "body", true, "Download in progress"}}},
      {mServer.url("/missing"), 1, {{mServer.url("/missing"), "none", false, "Download in progress"}}},
      {refused, 1, {}},
  };
  NetDownloader downloader;
  doneDownloader = &downloader;
  for (const Case& c : cases) {
    doneCalls.clear();
    QoCbuf output;
    ASSERT_TRUE(downloader.setup(c.url.c_str(), output));
    EXPECT_EQ(downloader.perform(c.url.c_str(), output, recordDone), c.result) << c.url;
    ASSERT_EQ(doneCalls.size(), c.calls.size()) << c.url;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(doneCalls[i].url, c.calls[i].url);
      EXPECT_EQ(doneCalls[i].output, c.calls[i].output);
      EXPECT_EQ(doneCalls[i].success, c.calls[i].success);
      EXPECT_EQ(doneCalls[i].errorText, c.calls[i].errorText);
    }
  }
}

std::promise<std::string> asyncBody;

void deliverAsyncBody(const char*, QoStream& output, bool success) {
  asyncBody.set_value((success ? "200:" : "other:") + textOf(static_cast<QoCbuf&>(output)));
}

TEST_F(NetDownloaderTest, AsyncTransferRunsOnItsOwnThreadAndReleasesTheLock) {
  mServer.route("/async", LoopbackReply::ok("from the thread"));
  mServer.route("/after", LoopbackReply::ok("and after"));
  std::future<std::string> body = asyncBody.get_future();
  NetDownloader downloader;
  QoCbuf output;
  const std::string url = mServer.url("/async");
  ASSERT_TRUE(downloader.downloadAsync(url.c_str(), output, deliverAsyncBody));
  EXPECT_EQ(body.get(), "200:from the thread");

  // A synchronous transfer waits for the thread's end of the lock, then runs.
  QoCbuf second;
  EXPECT_TRUE(downloader.download(mServer.url("/after").c_str(), second));
  EXPECT_EQ(textOf(second), "and after");
  EXPECT_EQ(mServer.requests(), (Requests{"GET /async", "GET /after"}));
}

// The texts that workers ask for are built in their own buffers: downloaders in different
// failed states, asked on threads of their own, never see each other's text.
TEST_F(NetDownloaderTest, ErrorTextsWrittenOnTwoThreadsStayApart) {
  mServer.route("/missing", LoopbackReply::status(404));
  NetDownloader missing;
  QoCbuf ignored;
  EXPECT_FALSE(missing.download(mServer.url("/missing").c_str(), ignored));
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/x";
  NetDownloader refused;
  EXPECT_FALSE(refused.download(refusedUrl.c_str(), ignored));
  const std::string missingText = httpError(404, mServer.url("/missing"));
  const std::string refusedText = curlError(CURLE_COULDNT_CONNECT, refusedUrl);

  auto askMany = [](const NetDownloader& downloader, const std::string& expected, int& wrong) {
    for (int i = 0; i < 2000; ++i) {
      wrong += writtenErrorText(downloader) == expected ? 0 : 1;
    }
  };
  int wrongMissing = 0;
  int wrongRefused = 0;
  std::thread first(askMany, std::cref(missing), std::cref(missingText), std::ref(wrongMissing));
  std::thread second(askMany, std::cref(refused), std::cref(refusedText), std::ref(wrongRefused));
  first.join();
  second.join();
  EXPECT_EQ(wrongMissing, 0);
  EXPECT_EQ(wrongRefused, 0);
}

TEST_F(NetDownloaderTest, WithoutHandleEveryTransferFailsAndNothingIsSent) {
  EXPECT_STREQ(NetDownloader().errorText(), "Success");  // before any transfer

  qopSetFault("curl-easy-init", true);
  NetDownloader downloader;
  qopSetFault("curl-easy-init", false);
  EXPECT_FALSE(downloader.hasHandle());
  mServer.route("/x", LoopbackReply::ok("unused"));
  for (int attempt = 0; attempt < 2; ++attempt) {  // the lock is free again after a failure
    QoCbuf output;
    EXPECT_FALSE(downloader.download(mServer.url("/x").c_str(), output));
    EXPECT_EQ(downloader.state(), 1u);
    EXPECT_STREQ(downloader.errorText(), "Net downloader not initialized");
    EXPECT_EQ(writtenErrorText(downloader), "Net downloader not initialized");
  }
  QoCbuf output;
  EXPECT_FALSE(downloader.downloadAsync(mServer.url("/x").c_str(), output, deliverAsyncBody));
  EXPECT_EQ(qoMutexRefCount.load(), 1u);  // the fixture's own count only
  EXPECT_TRUE(mServer.requests().empty());
}

TEST(NetUrlWithoutCredentials, LeavesOutUserInfoOfTheAuthorityOnly) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:pw@host/x", "http://host/x"},
      {"https://user@host:8080", "https://host:8080"},
      {"http://a@b:c@host/", "http://host/"},  // the last "@" ends the user info
      {"http://host/a@b", "http://host/a@b"},
      {"http://host?to=x@y", "http://host?to=x@y"},
      {"http://host#x@y", "http://host#x@y"},
      {"user:pw@host/x", "host/x"},  // no scheme: the authority starts the text
      {"host/x?u=http://a@b", "host/x?u=http://a@b"},
      {"http://host/x", "http://host/x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(netUrlWithoutCredentials(c.url).text(), c.shown) << c.url;
  }
}

}  // namespace
