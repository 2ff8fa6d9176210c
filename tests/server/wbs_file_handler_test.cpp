#include "server/handlers/wbs_file_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_symbol.h"
#include "runtime/qo_capture_sink.h"
#include "server/text/wbs_http_names.h"
#include "server/wbs_transaction.h"

namespace {

// A document root with a secret beside it, removed at the end of the test.
class Site {
 public:
  Site() {
    char pattern[] = "/tmp/wbs_files_XXXXXX";
    mTop = mkdtemp(pattern);
    std::filesystem::create_directory(mTop + "/www");
    write("../secret.txt", "secret");
  }
  ~Site() {
    qofClearArchiveCache();
    std::filesystem::remove_all(mTop);
  }
  // name is relative to the root.
  void write(const std::string& name, const std::string& text, time_t modified = 1700000000) {
    std::string file = root() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
    struct utimbuf times {
      modified, modified
    };
    utime(file.c_str(), &times);
  }
  std::string root() const { return mTop + "/www"; }
  const std::string& top() const { return mTop; }

 private:
  std::string mTop;
};

struct Answer {
  bool answered = false;
  u32 status = 0;
  std::string type;
  std::string body;
  bool hasBody = false;
  std::string etag;
  std::string lastModified;
  std::string errorMessage;
};

Answer get(FileHandler& handler, const char* path, const char* ifNoneMatch = nullptr, bool doCache = true) {
  WbsHttpTransaction tx;
  WbsHttpRequest& request = *tx.request();
  request.method = WBS_METHOD_GET;
  request.path = path;
  request.ifNoneMatch = ifNoneMatch;
  request.doCache = doCache;
  Answer answer;
  answer.answered = handler.handle(&tx);
  const WbsHttpResponse& response = *tx.response();
  answer.status = response.status;
  answer.type = response.mimeType;
  answer.hasBody = response.content.isSet();
  answer.body =
      std::string(response.content.text() == nullptr ? "" : response.content.text(), response.content.size());
  answer.etag = response.etag.text() == nullptr ? "" : response.etag.text();
  answer.lastModified = response.lastModified.text() == nullptr ? "" : response.lastModified.text();
  answer.errorMessage = response.errorMessage.text() == nullptr ? "" : response.errorMessage.text();
  return answer;
}

std::string configText(const std::string& root, const std::string& more = "") {
  return "root = \"" + root + "\";\n" + more;
}

TEST(FileHandler, ServesFilesTypedByTheirExtension) {
  Site site;
  for (const char* name : {"index.html", "a.b.jpeg", "archive.sv4cpio", "README", "x.log", "style.css",
                           "y.cfg", "page.HTML", "photo.tiff"}) {
    site.write(name, std::string("content of ") + name);
  }
  FileHandler handler;
  ASSERT_TRUE(handler.configure(
      configText("www", "encoding = { type = \"text/plain\"; ext = [\"log\", \"cfg\"]; };").c_str(),
      site.top().c_str()));
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"}, {"/a.b.jpeg", "image/jpeg"}, {"/archive.sv4cpio", "text/html"},
      {"/README", "text/html"},     {"/x.log", "text/plain"},    {"/y.cfg", "text/plain"},
      {"/style.css", "text/css"},   {"/page.HTML", "text/html"}, {"/photo.tiff", "image/tiff"},
  };
  for (const Case& c : cases) {
    Answer answer = get(handler, c.path);
    EXPECT_TRUE(answer.answered) << c.path;
    EXPECT_EQ(answer.status, 200u) << c.path;
    EXPECT_EQ(answer.type, c.type) << c.path;
    EXPECT_EQ(answer.body, std::string("content of ") + (c.path + 1));
  }
}

TEST(FileHandler, EncodingsReplaceRowsAndNeedAType) {
  Site site;
  site.write("a.txt", "a");
  site.write("b.md", "b");
  FileHandler handler;
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  ASSERT_TRUE(
      handler.configure(configText("www",
                                   "encoding = [ { type = \"text/x-a\"; ext = \"txt\"; },"
                                   " { ext = \"md\"; }, 7, { type = \"text/markdown\"; ext = [\"md\"]; } ];")
                            .c_str(),
                        site.top().c_str()));
  EXPECT_EQ(capture.text(), "Cannot add encoding. No encoding type found\n");
  EXPECT_EQ(get(handler, "/a.txt").type, "text/x-a");
  EXPECT_EQ(get(handler, "/b.md").type, "text/markdown");
}

TEST(FileHandler, EtagAndLastModifiedComeFromTheModificationTime) {
  Site site;
  site.write("index.html", "<p>hi</p>", 1700000000);
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root()).c_str(), nullptr));
  Answer first = get(handler, "/index.html");
  EXPECT_EQ(first.etag, "6553f100");
  EXPECT_EQ(first.lastModified, "Tue, 14 Nov 2023 22:13:20 GMT");
  for (const char* tag : {"6553f100", "\"6553f100\"", "\"6553f100\", \"other\""}) {
    Answer again = get(handler, "/index.html", tag);
    EXPECT_EQ(again.status, 304u) << tag;
    EXPECT_FALSE(again.hasBody) << tag;
    EXPECT_EQ(again.etag, "6553f100");
  }
  for (const char* tag : {"W/\"6553f100\"", "6553f10", "\"other\", \"6553f100\""}) {
    EXPECT_EQ(get(handler, "/index.html", tag).status, 200u) << tag;
  }
  EXPECT_EQ(get(handler, "/index.html", "6553f100", false).status, 200u);
}

TEST(FileHandler, PathsThatLeaveTheRootOrNameNoRegularFileAreNotAnswered) {
  Site site;
  site.write("index.html", "inside");
  site.write("sub/page.html", "sub page");
  std::filesystem::create_symlink(site.top() + "/secret.txt", site.root() + "/out.txt");
  std::filesystem::create_symlink(site.top(), site.root() + "/up");
  std::filesystem::create_symlink(site.root() + "/missing", site.root() + "/dangling.txt");
  std::filesystem::create_symlink("index.html", site.root() + "/alias.html");
  ASSERT_EQ(mkfifo((site.root() + "/pipe.html").c_str(), 0600), 0);
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root()).c_str(), nullptr));
  const char* refused[] = {
      "/",
      "",
      "/.",
      "/../secret.txt",
      "/..\\secret.txt",
      "/a/../../secret.txt",
      "/sub/../..",
      "//etc/passwd",
      "/\\etc/passwd",
      "/C:/x.txt",
      "/c:secret.txt",
      "/~/x",
      "/~root/x",
      "/out.txt",
      "/up/secret.txt",
      "/dangling.txt",
      "/pipe.html",
      "/sub",
      "/sub/",
      "/%2e%2e/secret.txt",
      "/..%2fsecret.txt",
      "/&#46;&#46;/secret.txt",
      "/*",
      "/index.html\x01",
      "/sub/..",
  };
  for (const char* path : refused) {
    auto start = std::chrono::steady_clock::now();
    Answer answer = get(handler, path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
    EXPECT_FALSE(answer.answered) << path;
    EXPECT_EQ(answer.status, 0u) << path;
    EXPECT_FALSE(answer.hasBody) << path;
  }
  EXPECT_EQ(get(handler, "/alias.html").body, "inside");
  EXPECT_EQ(get(handler, "/sub/../index.html").body, "inside");
  EXPECT_EQ(get(handler, "/sub//page.html").body, "sub page");
  EXPECT_EQ(get(handler, "/sub\\page.html").body, "sub page");
}

TEST(FileHandler, AResponseWithAStatusIsLeftAlone) {
  Site site;
  site.write("index.html", "x");
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root()).c_str(), nullptr));
  WbsHttpTransaction tx;
  tx.request()->path = "/index.html";
  tx.response()->status = 404;
  EXPECT_FALSE(handler.handle(&tx));
  EXPECT_FALSE(tx.response()->content.isSet());
  WbsHttpTransaction rewritten;
  rewritten.request()->path = "/nothing.html";
  rewritten.request()->rewritePath.assign("/index.html");
  EXPECT_TRUE(handler.handle(&rewritten));
  EXPECT_EQ(std::string(rewritten.response()->content.text()), "x");
}

TEST(FileHandler, ChangesOnDiskAreSeenAfterTheTimeout) {
  Site site;
  site.write("page.html", "old", 1700000000);
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root(), "cacheFileTimeout = 1;").c_str(), nullptr));
  Answer before = get(handler, "/page.html");
  EXPECT_EQ(before.body, "old");
  site.write("page.html", "new!", 1700000100);
  EXPECT_EQ(get(handler, "/page.html").body, "old");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Answer after = get(handler, "/page.html");
  EXPECT_EQ(after.body, "new!");
  EXPECT_NE(after.etag, before.etag);
  std::filesystem::remove(site.root() + "/page.html");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(get(handler, "/page.html").answered);
}

TEST(FileHandler, FilesPastTheSizeBoundGetAnErrorAndAreNotRead) {
  Site site;
  site.write("ten.txt", std::string(10, 'a'));
  site.write("eleven.txt", std::string(11, 'b'));
  site.write("empty.txt", "");
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root(), "maxFileSize = 10;").c_str(), nullptr));
  EXPECT_EQ(get(handler, "/ten.txt").body, std::string(10, 'a'));
  Answer large = get(handler, "/eleven.txt");
  EXPECT_TRUE(large.answered);
  EXPECT_EQ(large.status, 500u);
  EXPECT_FALSE(large.hasBody);
  EXPECT_EQ(large.errorMessage, "The file is too large to be served.");
  Answer empty = get(handler, "/empty.txt");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, "");
}

TEST(FileHandler, TheDefaultBoundIs64MiB) {
  Site site;
  std::string big = site.root() + "/big.bin";
  {
    std::ofstream file(big, std::ios::binary);
    file.seekp((64 << 20));
    file.put('x');
  }
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root()).c_str(), nullptr));
  EXPECT_EQ(get(handler, "/big.bin").status, 500u);
}

TEST(FileHandler, ARootMayBeAPackOrHoldPacks) {
  Site site;
  QofArchive pack;
  ASSERT_TRUE(pack.addFile(QofPath("index.html"), QoCbuf("from the pack")));
  ASSERT_TRUE(pack.addFile(QofPath("sub/deep.txt"), QoCbuf("deep")));
  ASSERT_TRUE(pack.setModificationTime(QofPath("index.html"), 1700000000));
  ASSERT_TRUE(pack.save(QofPath((site.top() + "/site.frk").c_str())));
  ASSERT_TRUE(pack.save(QofPath((site.root() + "/packed.frk").c_str())));
  std::filesystem::create_symlink(site.top() + "/site.frk", site.root() + "/linked.frk");
  ASSERT_TRUE(pack.save(QofPath((site.top() + "/www.frk").c_str())));

  FileHandler packed;
  ASSERT_TRUE(packed.configure(configText("site").c_str(), site.top().c_str()));
  Answer answer = get(packed, "/index.html");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "from the pack");
  EXPECT_EQ(answer.etag, "6553f100");
  EXPECT_EQ(get(packed, "/sub/deep.txt").body, "deep");
  EXPECT_FALSE(get(packed, "/sub").answered);
  EXPECT_FALSE(get(packed, "/nothing.html").answered);
  EXPECT_FALSE(get(packed, "/../secret.txt").answered);

  FileHandler disk;
  ASSERT_TRUE(disk.configure(configText(site.root()).c_str(), nullptr));
  EXPECT_EQ(get(disk, "/packed/sub/deep.txt").body, "deep");
  EXPECT_FALSE(get(disk, "/packed").answered);
  // A pack that is a link out of the root does not stand for a directory of the root.
  EXPECT_FALSE(get(disk, "/linked/index.html").answered);
  // Nor does a pack beside a root on disk: its files lie outside the root.
  EXPECT_FALSE(get(disk, "/index.html").answered);
}

TEST(FileHandler, RequestPathsDoNotGrowTheSymbolTable) {
  Site site;
  site.write("index.html", "x");
  site.write("sub/page.html", "y");
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root(), "cacheMaxFiles = 10;").c_str(), nullptr));
  get(handler, "/index.html");
  get(handler, "/never/seen/before.html");
  u32 before = qoSymbolTablePtr->count();
  for (int i = 0; i < 500; ++i) {
    std::string path = "/sub/missing-" + std::to_string(i) + ".html";
    get(handler, path.c_str());
    std::string climbing = "/../x" + std::to_string(i);
    get(handler, climbing.c_str());
  }
  EXPECT_EQ(get(handler, "/sub/page.html").body, "y");
  EXPECT_EQ(qoSymbolTablePtr->count(), before);
  EXPECT_LE(handler.cachedCount(), 11u);
}

TEST(FileHandler, EvictionKeepsTheCacheBoundedAndEntriesInUseAlive) {
  Site site;
  for (int i = 0; i < 6; ++i) {
    site.write("f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  }
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root(), "cacheMaxFiles = 2; cacheFileTimeout = 0;").c_str(),
                                nullptr));
  std::shared_ptr<FileCacheEntry> held = handler.getCacheEntry("f0.txt");
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i < 6; ++i) {
      std::string path = "/f" + std::to_string(i) + ".txt";
      EXPECT_EQ(get(handler, path.c_str()).body, "file " + std::to_string(i));
      EXPECT_LE(handler.cachedCount(), 3u);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  WbsHttpTransaction tx;
  tx.request()->path = "/f0.txt";
  EXPECT_TRUE(held->serve(QofServedRoot(QofPath(site.root().c_str(), QOF_ARCHIVE_AWARE)), FileServeSettings{},
                          *tx.response(), *tx.request()));
  EXPECT_EQ(std::string(tx.response()->content.text()), "file 0");
}

TEST(FileHandler, ConfigurationFailuresSayWhy) {
  Site site;
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"cacheMaxFiles = 3;", "failed to initialize Std-File. No root directory given.\n"},
      {"root = 5;", "failed to initialize Std-File. No root directory given.\n"},
      {"root = \"absent\";",
       "failed to initialize Std-File. No such directory: \"" + site.top() + "/absent\"\n"},
  };
  for (const Case& c : cases) {
    FileHandler handler;
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(handler.configure(c.text.c_str(), site.top().c_str()));
    EXPECT_EQ(capture.text(), c.line);
    EXPECT_FALSE(get(handler, "/index.html").answered);
  }
}

TEST(FileHandler, ParallelWorkersShareOneHotFileAndManyFiles) {
  Site site;
  site.write("hot.html", std::string(4096, 'h'));
  for (int i = 0; i < 64; ++i) {
    site.write("many/" + std::to_string(i) + ".txt", "many " + std::to_string(i));
  }
  QofArchive pack;
  ASSERT_TRUE(pack.addFile(QofPath("p.txt"), QoCbuf("packed")));
  ASSERT_TRUE(pack.save(QofPath((site.root() + "/pack.frk").c_str())));
  FileHandler handler;
  ASSERT_TRUE(handler.configure(configText(site.root(), "cacheMaxFiles = 16; cacheFileTimeout = 0;").c_str(),
                                nullptr));
  constexpr int kWorkers = 8;
  std::vector<std::thread> workers;
  std::vector<int> failures(kWorkers, 0);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&handler, &failures, w] {
      for (int i = 0; i < 300; ++i) {
        std::string path = "/many/" + std::to_string((i * 7 + w) % 64) + ".txt";
        std::string expected = "many " + std::to_string((i * 7 + w) % 64);
        failures[w] += get(handler, "/hot.html").body != std::string(4096, 'h');
        failures[w] += get(handler, path.c_str()).body != expected;
        failures[w] += get(handler, "/pack/p.txt").body != "packed";
        failures[w] += get(handler, "/../secret.txt").answered;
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

// A host's relative fileRoot and a root with "." components name the same folder as their
// plain forms; the relative texts are taken from the test's working directory.
TEST(FileHandler, RelativeRootsWithDotComponentsServeLikeTheirPlainForms) {
  Site site;
  site.write("page.css", "body {}");
  const std::string top = std::filesystem::relative(site.top()).string();
  ASSERT_NE(top[0], '/');
  const std::string www = top + "/www";
  struct Case {
    std::string fileRoot;
    std::string root;
  };
  const Case cases[] = {
      {www, "."},           {www, "./"},          {www, "./."},       {"./" + www, "."},
      {www + "/.", "."},    {top, "www"},         {top, "./www"},     {top, "www/."},
      {top + "/.", "www"},  {"./" + top, "./www"}, {"", www},          {"", "./" + www},
      {"", www + "/."},     {"", "./" + www + "/./"},
  };
  for (const Case& c : cases) {
    FileHandler handler;
    const char* fileRoot = c.fileRoot.empty() ? nullptr : c.fileRoot.c_str();
    ASSERT_TRUE(handler.configure(configText(c.root).c_str(), fileRoot)) << c.fileRoot << " + " << c.root;
    Answer answer = get(handler, "/page.css");
    EXPECT_TRUE(answer.answered) << c.fileRoot << " + " << c.root;
    EXPECT_EQ(answer.status, 200u) << c.fileRoot << " + " << c.root;
    EXPECT_EQ(answer.body, "body {}") << c.fileRoot << " + " << c.root;
    EXPECT_FALSE(get(handler, "/../secret.txt").answered) << c.fileRoot << " + " << c.root;
  }
}
