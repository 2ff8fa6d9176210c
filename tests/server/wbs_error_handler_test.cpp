#include "server/handlers/wbs_error_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/qo_capture_sink.h"
#include "server/text/wbs_http_names.h"
#include "server/text/wbs_http_status.h"
#include "server/wbs_transaction.h"

namespace {

// A transaction as the parser leaves it, with the texts pointing at the test's literals.
struct Request {
  u32 method = WBS_METHOD_GET;
  u32 status = 0;
  const char* host = "example.org";
  const char* path = "/missing";
  u32 port = 80;
  const char* errorMessage = nullptr;
};

class ErrorPage {
 public:
  explicit ErrorPage(ErrorHandler& handler, const Request& given) {
    WbsHttpRequest& request = *mTx.request();
    request.method = given.method;
    request.host = given.host;
    request.path = given.path;
    request.port = given.port;
    mTx.response()->status = given.status;
    if (given.errorMessage != nullptr) {
      mTx.response()->errorMessage.assign(given.errorMessage);
    }
    mAnswered = handler.handle(&mTx);
  }

  bool answered() const { return mAnswered; }
  u32 status() const { return mTx.response().status; }
  const WbsHttpResponse& response() const { return mTx.response(); }
  // The body without its terminating NUL, which the test checks is there.
  std::string text() const {
    const WbsString& content = mTx.response().content;
    if (content.size() == 0 || content.text()[content.size() - 1] != '\0') {
      return "<no terminating NUL>";
    }
    return std::string(content.text(), content.size() - 1);
  }

 private:
  WbsHttpTransaction mTx;
  bool mAnswered = false;
};

// A template directory of its own, removed at the end of the test.
class TemplateDirectory {
 public:
  TemplateDirectory() {
    char pattern[] = "/tmp/wbs_error_XXXXXX";
    mPath = mkdtemp(pattern);
  }
  ~TemplateDirectory() { std::filesystem::remove_all(mPath); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(mPath + "/" + name, std::ios::binary) << text;
  }
  const char* path() const { return mPath.c_str(); }

 private:
  std::string mPath;
};

constexpr const char* kPlainPage = "[ERR_PAGE]\n$$(ERR_STATUS)|$$(ERR_MSG)|$$(ERR_URL)\n";

TEST(ErrorHandler, MethodAndStatusChooseTheMessageAndTheStatus) {
  struct Case {
    u32 method;
    u32 status;
    u32 sent;
    const char* message;
  };
  const Case cases[] = {
      {WBS_METHOD_GET, 0, 404, "The resource at this URL was not found."},
      {WBS_METHOD_HEAD, 404, 404, "The resource at this URL was not found."},
      {WBS_METHOD_GET, 503, 503, "An unknown error occurred during GET or HEAD."},
      {WBS_METHOD_HEAD, 500, 500, "An unknown error occurred during GET or HEAD."},
      {WBS_METHOD_POST, 0, 500, "An unknown error occurred during POST."},
      {WBS_METHOD_POST, 404, 404, "An unknown error occurred during POST."},
      {WBS_METHOD_PUT, 0, 500, "An unknown error occurred during PUT."},
      {WBS_METHOD_DELETE, 0, 500, "An unknown error occurred during DELETE."},
      {WBS_METHOD_TRACE, 0, 500, "An unknown error occurred during TRACE."},
      {WBS_METHOD_OPTIONS, 0, 500, "An unknown error occurred during OPTIONS."},
      {WBS_METHOD_CONNECT, 0, 500, "An unknown error occurred during CONNECT."},
      {WBS_METHOD_PATCH, 501, 501, "An unknown error occurred during PATCH."},
      {WBS_METHOD_INVALID, 0, 500, "An unknown error occurred handling an unknown method."},
      {77, 400, 400, "An unknown error occurred handling an unknown method."},
  };
  TemplateDirectory files;
  files.write("plain.tpl", kPlainPage);
  ErrorHandler handler;
  ASSERT_TRUE(handler.configure("templateFile = \"plain.tpl\";", files.path()));
  for (const Case& c : cases) {
    Request request;
    request.method = c.method;
    request.status = c.status;
    ErrorPage page(handler, request);
    EXPECT_TRUE(page.answered());
    EXPECT_EQ(page.status(), c.sent) << c.method << " " << c.status;
    EXPECT_STREQ(page.response().mimeType, "text/html");
    std::string expected =
        std::string(wbsStatusText(c.sent)) + "|" + c.message + "|http://example.org/missing\n";
    EXPECT_EQ(page.text(), expected) << c.method << " " << c.status;
  }
}

TEST(ErrorHandler, ResponseMessageBeatsTheStatusSectionWhichBeatsTheDefault) {
  TemplateDirectory files;
  files.write("sections.tpl", std::string(kPlainPage) + "[ERR_500_MSG]\nOur own <b>500</b> text.\n");
  ErrorHandler handler;
  ASSERT_TRUE(handler.configure("templateFile = \"sections.tpl\";", files.path()));
  struct Case {
    u32 status;
    const char* errorMessage;
    const char* shown;
  };
  const Case cases[] = {
      {500, nullptr, "Our own <b>500</b> text.\n"},
      {500, "Server is <not> configured.", "Server is &lt;not&gt; configured."},
      {503, nullptr, "An unknown error occurred during GET or HEAD."},
      {503, "Busy.", "Busy."},
  };
  for (const Case& c : cases) {
    Request request;
    request.status = c.status;
    request.errorMessage = c.errorMessage;
    ErrorPage page(handler, request);
    // The line end before the next section's tag belongs to the tag.
    std::string expected =
        std::string(wbsStatusText(c.status)) + "|" + c.shown + "|http://example.org/missing";
    EXPECT_EQ(page.text(), expected);
  }
}

TEST(ErrorHandler, TheAddressShowsThePortAndBlanksAsDashes) {
  TemplateDirectory files;
  files.write("plain.tpl", kPlainPage);
  ErrorHandler handler;
  ASSERT_TRUE(handler.configure("templateFile = \"plain.tpl\";", files.path()));
  Request request;
  request.host = "localhost";
  request.path = "/a b/c";
  request.port = 8080;
  ErrorPage page(handler, request);
  EXPECT_EQ(page.text(),
            "404 Not Found|The resource at this URL was not found.|http://localhost:8080/a-b/c\n");
}

TEST(ErrorHandler, OutsideTextIsEscapedAndNeverExpanded) {
  ErrorHandler handler;  // the built-in page, never configured
  struct Case {
    const char* host;
    const char* path;
    const char* errorMessage;
  };
  const Case cases[] = {
      {"example.org", "/<script>alert(1)</script>", nullptr},
      {"example.org", "/\"><img src=x onerror=alert(1)>", nullptr},
      {"<b>host</b>", "/x", "<script>alert('m')</script>"},
      {"example.org", "/$$(ERR_PAGE)", "$$(ERR_PAGE)"},
      {"$$(ERR_PAGE)", "/$$(ERR_URL)$$(ERR_URL)", nullptr},
  };
  for (const Case& c : cases) {
    Request request;
    request.host = c.host;
    request.path = c.path;
    request.errorMessage = c.errorMessage;
    auto start = std::chrono::steady_clock::now();
    ErrorPage page(handler, request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
    std::string text = page.text();
    EXPECT_NE(text.find("<title>404 Not Found</title>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<script"), std::string::npos) << text;
    EXPECT_EQ(text.find("<img"), std::string::npos) << text;
    EXPECT_EQ(text.find("<b>"), std::string::npos) << text;
    EXPECT_EQ(text.find("$$("), std::string::npos) << text;
    // The page appears once: nothing of the client's was expanded as a reference.
    EXPECT_EQ(text.find("<html", text.find("<html") + 1), std::string::npos) << text;
  }
  Request dollars;
  dollars.path = "/$$(ERR_PAGE)";
  dollars.errorMessage = "$$(ERR_PAGE)";
  std::string text = ErrorPage(handler, dollars).text();
  EXPECT_NE(text.find("&#36;&#36;(ERR_PAGE)"), std::string::npos) << text;
}

TEST(ErrorHandler, ARequestWithoutHostOrPathStillGetsItsPage) {
  TemplateDirectory files;
  files.write("plain.tpl", kPlainPage);
  ErrorHandler handler;
  ASSERT_TRUE(handler.configure("templateFile = \"plain.tpl\";", files.path()));
  Request request;
  request.host = nullptr;
  request.path = nullptr;
  EXPECT_EQ(ErrorPage(handler, request).text(),
            "404 Not Found|The resource at this URL was not found.|http:///\n");
}

TEST(ErrorHandler, Status200IsLeftAlone) {
  ErrorHandler handler;
  Request request;
  request.status = 200;
  ErrorPage page(handler, request);
  EXPECT_TRUE(page.answered());
  EXPECT_EQ(page.status(), 200u);
  EXPECT_FALSE(page.response().content.isSet());
  EXPECT_STREQ(page.response().mimeType, "");
}

TEST(ErrorHandler, ATemplateWithoutAPageSendsTheNulAlone) {
  TemplateDirectory files;
  files.write("other.tpl", "[OTHER]\nnothing\n");
  ErrorHandler handler;
  ASSERT_TRUE(handler.configure("templateFile = \"other.tpl\";", files.path()));
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  ErrorPage page(handler, Request{});
  EXPECT_EQ(page.status(), 404u);
  EXPECT_EQ(page.response().content.size(), 1u);
  EXPECT_EQ(page.text(), "");
}

TEST(ErrorHandler, AMissingTemplateFileFailsAndKeepsTheBuiltInPage) {
  TemplateDirectory files;
  ErrorHandler handler;
  {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(handler.configure("templateFile = \"absent.tpl\";", files.path()));
    EXPECT_EQ(capture.text(),
              "Failed to read template file: absent.tpl\nFailed to configure template for Std-Error\n");
  }
  ErrorPage page(handler, Request{});
  EXPECT_NE(page.text().find("The resource at this URL was not found."), std::string::npos);
}

TEST(ErrorHandler, ParallelWorkersEachRenderTheirOwnPage) {
  ErrorHandler handler;
  constexpr int kWorkers = 8;
  std::vector<int> failures(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&handler, &failures, w] {
      std::string path = "/worker-" + std::to_string(w);
      for (int i = 0; i < 200; ++i) {
        Request request;
        request.path = path.c_str();
        request.method = i % 2 == 0 ? WBS_METHOD_GET : WBS_METHOD_POST;
        ErrorPage page(handler, request);
        std::string text = page.text();
        failures[w] += text.find("http://example.org/worker-" + std::to_string(w) + "<") == std::string::npos;
        failures[w] += page.status() != (i % 2 == 0 ? 404u : 500u);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(failures[w], 0) << w;
  }
}

}  // namespace
