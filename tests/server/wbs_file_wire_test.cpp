// The file and error handlers over the wire: corvane-serve serving a document root (and a
// pack) through "Std-File" with "Std-Error" behind it, met by curl and wrk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "server/wbs_corvane_process.h"

namespace {

using namespace std::chrono_literals;

// A document root "www" with a secret beside it, served by corvane-serve with the file
// handler first and the error handler behind it.
class ServedFiles : public CorvaneProcess {
 public:
  explicit ServedFiles(const std::string& fileConfig = "", const std::string& root = "www")
      : mFileConfig(fileConfig), mRoot(root) {
    std::filesystem::create_directories(file("www"));
    std::ofstream(file("secret.txt")) << "the secret";
  }

  // Writes name below the root with the modification time given.
  void write(const std::string& name, const std::string& text, time_t modified = 1700000000) {
    std::string path = file("www/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    struct utimbuf times {
      modified, modified
    };
    utime(path.c_str(), &times);
  }

  bool start() {
    return CorvaneProcess::start(
        "listenAddress = \"127.0.0.1\";\nhost = { hostname = \"localhost:" + portText() +
        "\"; fileRoot = \"" + directory() + "\";\n  handler = [ { type = \"Std-File\"; config = { root = \"" +
        mRoot + "\"; " + mFileConfig + " }; }, { type = \"Std-Error\"; } ]; };\n");
  }

 private:
  std::string mFileConfig;
  std::string mRoot;
};

struct Fetched {
  std::string head;
  std::string body;
  int status = 0;
};

// One curl request; the head and the body apart.
Fetched fetch(const ServedFiles& served, const std::string& path, const std::string& options = "") {
  std::string bodyFile = served.file("body.out");
  std::remove(bodyFile.c_str());
  Fetched fetched;
  fetched.head = wbsRunCommand("curl -sS --path-as-is --max-time 5 -D - -o " + bodyFile + " " + options +
                               " '" + served.url(path) + "'");
  fetched.body = readWholeFile(bodyFile);
  if (fetched.head.rfind("HTTP/1.1 ", 0) == 0) {
    fetched.status = std::atoi(fetched.head.c_str() + 9);
  }
  return fetched;
}

std::string headerValue(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) {
    return "";
  }
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

TEST(WbsFileWire, ContentTypesEntityTagsAnd304) {
  ServedFiles served("encoding = { type = \"text/plain\"; ext = [\"log\"]; };");
  for (const char* name : {"index.html", "a.b.jpeg", "archive.sv4cpio", "README", "x.log", "style.css"}) {
    served.write(name, std::string("content of ") + name);
  }
  ASSERT_TRUE(served.start()) << served.errors();
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"}, {"/a.b.jpeg", "image/jpeg"}, {"/archive.sv4cpio", "text/html"},
      {"/README", "text/html"},     {"/x.log", "text/plain"},    {"/style.css", "text/css"},
  };
  for (const Case& c : cases) {
    Fetched fetched = fetch(served, c.path);
    EXPECT_EQ(fetched.status, 200) << c.path << "\n" << fetched.head;
    EXPECT_EQ(headerValue(fetched.head, "Content-Type").rfind(c.type, 0), 0u) << fetched.head;
    EXPECT_EQ(fetched.body, std::string("content of ") + (c.path + 1));
  }
  Fetched first = fetch(served, "/index.html");
  EXPECT_EQ(headerValue(first.head, "ETag"), "\"6553f100\"") << first.head;
  EXPECT_EQ(headerValue(first.head, "Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT") << first.head;
  Fetched again = fetch(served, "/index.html", "-H 'If-None-Match: \"6553f100\"'");
  EXPECT_EQ(again.status, 304) << again.head;
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(
      fetch(served, "/index.html", "-H 'If-None-Match: \"6553f100\"' -H 'Cache-Control: no-cache'").status,
      200);
}

TEST(WbsFileWire, AChangedFileIsServedAfterTheTimeout) {
  ServedFiles served("cacheFileTimeout = 1;");
  served.write("page.html", "old", 1700000000);
  ASSERT_TRUE(served.start()) << served.errors();
  Fetched before = fetch(served, "/page.html");
  EXPECT_EQ(before.body, "old");
  served.write("page.html", "new!", 1700000100);
  EXPECT_EQ(fetch(served, "/page.html").body, "old");
  std::this_thread::sleep_for(1100ms);
  Fetched after = fetch(served, "/page.html");
  EXPECT_EQ(after.body, "new!");
  EXPECT_NE(headerValue(after.head, "ETag"), headerValue(before.head, "ETag"));
}

TEST(WbsFileWire, ARootThatIsAPack) {
  ServedFiles served("", "site");
  QofArchive pack;
  ASSERT_TRUE(pack.addFile(QofPath("index.html"), QoCbuf("from the pack")));
  ASSERT_TRUE(pack.addFile(QofPath("css/site.css"), QoCbuf("body {}")));
  ASSERT_TRUE(pack.save(QofPath(served.file("site.frk").c_str())));
  ASSERT_TRUE(served.start()) << served.errors();
  EXPECT_EQ(fetch(served, "/index.html").body, "from the pack");
  Fetched css = fetch(served, "/css/site.css");
  EXPECT_EQ(css.body, "body {}");
  EXPECT_EQ(headerValue(css.head, "Content-Type").rfind("text/css", 0), 0u) << css.head;
  EXPECT_EQ(fetch(served, "/css").status, 404);
  EXPECT_EQ(fetch(served, "/../secret.txt").status, 404);
}

TEST(WbsFileWire, FilesPastTheSizeBoundGetAnErrorPage) {
  ServedFiles served("maxFileSize = 1000;");
  served.write("small.txt", std::string(1000, 's'));
  served.write("large.txt", std::string(1001, 'l'));
  ASSERT_TRUE(served.start()) << served.errors();
  EXPECT_EQ(fetch(served, "/small.txt").body, std::string(1000, 's'));
  Fetched large = fetch(served, "/large.txt");
  EXPECT_EQ(large.status, 500) << large.head;
  EXPECT_NE(large.body.find("The file is too large to be served."), std::string::npos) << large.body;
  EXPECT_EQ(large.body.find("lll"), std::string::npos);
}

TEST(WbsFileWire, TraversalTable) {
  ServedFiles served;
  served.write("index.html", "inside");
  served.write("sub/page.html", "sub page");
  std::filesystem::create_symlink(served.file("secret.txt"), served.file("www/out.txt"));
  std::filesystem::create_symlink(served.file(""), served.file("www/up"));
  ASSERT_EQ(mkfifo(served.file("www/pipe.html").c_str(), 0600), 0);
  ASSERT_TRUE(served.start()) << served.errors();
  const char* paths[] = {
      "/",
      "/../secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/..%5csecret.txt",
      "/..\\secret.txt",
      "/&#46;&#46;/secret.txt",
      "/sub/../../secret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "/C:/secret.txt",
      "//etc/passwd",
      "/%2fetc/passwd",
      "/~/secret.txt",
      "/out.txt",
      "/up/secret.txt",
      "/pipe.html",
      "/sub",
      "/sub/",
      "/index.html%00.txt",
      "/%00",
  };
  for (const char* path : paths) {
    auto start = std::chrono::steady_clock::now();
    Fetched fetched = fetch(served, path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << path;
    EXPECT_GE(fetched.status, 400) << path << "\n" << fetched.head;
    EXPECT_LT(fetched.status, 500) << path << "\n" << fetched.head;
    EXPECT_EQ(fetched.body.find("the secret"), std::string::npos) << path;
    EXPECT_EQ(fetched.body.find("root:"), std::string::npos) << path;
  }
  EXPECT_EQ(fetch(served, "/sub/../index.html").body, "inside");
  EXPECT_EQ(fetch(served, "/index.html").body, "inside");
  EXPECT_EQ(served.stop(), 0) << served.errors();
}

TEST(WbsFileWire, ParallelClientsOnOneHotFileAndOnManyFiles) {
  ServedFiles served("cacheMaxFiles = 16;");
  served.write("hot.html", std::string(4096, 'h'));
  for (int i = 0; i < 64; ++i) {
    served.write("many/" + std::to_string(i) + ".html", "many " + std::to_string(i));
  }
  std::ofstream(served.file("many.lua"))
      << "counter = 0\nrequest = function()\n  counter = counter + 1\n"
         "  return wrk.format(nil, \"/many/\" .. (counter % 64) .. \".html\")\nend\n";
  ASSERT_TRUE(served.start()) << served.errors();
  for (const std::string& script : {std::string(""), "-s " + served.file("many.lua") + " "}) {
    std::string output = wbsRunCommand("wrk -t4 -c8 -d2s -H 'Connection: keep-alive' " + script +
                                       served.url("/hot.html") + " 2>&1");
    EXPECT_NE(output.find("Requests/sec:"), std::string::npos) << output;
    EXPECT_EQ(output.find("Socket errors"), std::string::npos) << output;
    EXPECT_EQ(output.find("Non-2xx"), std::string::npos) << output;
  }
  EXPECT_EQ(fetch(served, "/hot.html").body, std::string(4096, 'h'));
  EXPECT_EQ(fetch(served, "/many/63.html").body, "many 63");
  EXPECT_EQ(served.stop(), 0) << served.errors();
}

}  // namespace
