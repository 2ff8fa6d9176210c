#include "libs/qof/src/qof_archive_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_thread.h"
#include "tests/qof/qof_test_tree.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

struct Member {
  const char* name;
  const char* content;
  u32 time;
};

std::string text(const QoCbuf& buffer) {
  return std::string(buffer.data(), buffer.cursor());
}

std::vector<std::string> texts(const QoVector<QoSymbol>& symbols) {
  std::vector<std::string> out;
  for (QoSymbol symbol : symbols) {
    out.emplace_back(symbol.text());
  }
  return out;
}

// The number of this process's open files on path (also after it was renamed over or
// removed, when the system shows it as "path (deleted)").
int openHandles(const std::string& path) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  for (dirent* entry = readdir(fds); entry != nullptr; entry = readdir(fds)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator, hence the explicit length below. "." and ".." are not links, so
    // it fails for them and they are skipped.
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) {
      continue;
    }
    std::string name(target, static_cast<size_t>(length));
    // The links hold absolute paths, so path must be absolute too; a relative one would count as
    // 0.
    count += name == path || name == path + " (deleted)" ? 1 : 0;
  }
  closedir(fds);
  return count;
}

// Whether operation waited for the other end of the FIFO at fifo. After a second of
// waiting both ends are opened, which lets a blocked open or read go on: a writer that
// comes and goes ends a waiting read, and a reader that stays until the operation is
// done takes what a waiting write sends. So a fault fails the test instead of hanging it.
bool waitsForFifo(const std::string& fifo, const std::function<void()>& operation) {
  std::atomic<bool> done{false};
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    auto start = std::chrono::steady_clock::now();
    int reader = -1;
    while (!done) {
      usleep(10000);
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        continue;
      }
      released = true;
      if (reader < 0) {
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      }
      int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        close(writer);
      }
    }
    if (reader >= 0) {
      close(reader);
    }
  });
  operation();
  done = true;
  releaser.join();
  return released;
}

class QofArchiveCacheTest : public QofTestTree {
 protected:
  // Cached entries are keyed by path text, and every test has its own directory.
  QofArchiveCacheTest() { qofClearArchiveCache(); }
  ~QofArchiveCacheTest() override { qofClearArchiveCache(); }

  // A compressed archive written by the archive writer at path (relative to the test
  // directory), with every directory above it.
  static void writePack(const std::string& path, std::initializer_list<Member> members) {
    QofArchive pack;
    for (const Member& member : members) {
      ASSERT_TRUE(pack.addFile(QofPath(member.name), QoCbuf(member.content)));
      ASSERT_TRUE(pack.setModificationTime(QofPath(member.name), member.time));
    }
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::filesystem::create_directories(parent);
    }
    ASSERT_TRUE(pack.save(QofPath(path.c_str())));
  }

  // voices.frk replaces a directory; a/b.frk and a.frk both hold a/b/c.wav; mixed is a
  // real directory beside an archive of the same name.
  void writeDataDirectory() {
    writePack("packs/voices.frk", {{"hello.wav", "hello", 1000}, {"sub/deep.dl", "deep", 2000}});
    writePack("a/b.frk", {{"c.wav", "from a/b", 3000}});
    writePack("a.frk", {{"b/c.wav", "from a", 4000}, {"b/only.wav", "only in a", 5000}});
    writeText("packs/mixed/disk.wav", "disk");
    // Differs from the 6000 of the archived disk.wav, so the time alone tells which of the two
    // answered.
    utimbuf stamp{7000, 7000};
    ASSERT_EQ(utime("packs/mixed/disk.wav", &stamp), 0);
    writePack("packs/mixed.frk",
              {{"disk.wav", "archived disk", 6000}, {"extra.wav", "extra", 6500}});
  }
};

TEST_F(QofArchiveCacheTest, ArchiveAwarePathsReadTestAndDateMembers) {
  writeDataDirectory();
  struct Case {
    std::string path;
    bool aware;
    const char* content;  // null: neither there nor readable
    u64 time;
  };
  // "a/b/c.wav" can mean c.wav in a/b.frk or b/c.wav in a.frk; both exist, and the time 3000
  // rather than 4000 shows that the first one won. "a/b/only.wav" is missing from a/b.frk, so the
  // search goes on to a.frk and gives 5000.
  const Case cases[] = {
      {"packs/voices/hello.wav", true, "hello", 1000},
      {"packs/voices/sub/deep.dl", true, "deep", 2000},
      {"packs/voices/sub", true, "", 0},  // a directory member reads empty
      {at("packs/voices/hello.wav"), true, "hello", 1000},
      {"packs/voices/HELLO.wav", true, nullptr, 0},
      {"packs/voices/missing.wav", true, nullptr, 0},
      {"packs/voices/hello.wav", false, nullptr, 0},
      {"a/b/c.wav", true, "from a/b", 3000},      // the longer prefix first
      {"a/b/only.wav", true, "only in a", 5000},  // then the shorter one
      {"packs/mixed/disk.wav", true, "disk", 7000},  // the disk before the archive
      {"packs/mixed/extra.wav", true, "extra", 6500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.aware ? " (archive-aware)" : " (plain)"));
    QofPath path(c.path.c_str(), c.aware ? QOF_ARCHIVE_AWARE : 0);
    bool there = c.content != nullptr;
    EXPECT_EQ(path.exists(), there);
    // For exists a missing file is an answer, not an error; the failed read further down does set
    // an error code.
    EXPECT_EQ(path.errorCode(), QOF_ERROR_NONE);
    EXPECT_EQ(path.modificationTime(), c.time);
    // Filled beforehand so that a read that appended to the buffer instead of replacing its
    // content would show.
    QoCbuf bytes("stale");
    EXPECT_EQ(path.readFile(bytes), there);
    if (there) {
      EXPECT_EQ(text(bytes), c.content);
      // Two zero bytes follow the content without counting in the cursor: for "hello" the cursor
      // is 5, and bytes 5 and 6 are zero.
      EXPECT_EQ(bytes.data()[bytes.cursor()], '\0');
      EXPECT_EQ(bytes.data()[bytes.cursor() + 1], '\0');
    } else {
      EXPECT_EQ(path.errorCode(), QOF_ERROR_RUNTIME);
      // The subject is the path as the caller wrote it, not the name of an archive that was tried.
      EXPECT_EQ(std::string(path.errorSubject()), c.path);
    }
  }

  QoCbuf bytes;
  QofPath member("packs/voices/hello.wav", QOF_ARCHIVE_AWARE);
  ASSERT_TRUE(member.readFile(bytes, qofEmptyPath, 2));
  EXPECT_EQ(text(bytes), "hello") << "a member is read whole whatever the limit";
}

TEST_F(QofArchiveCacheTest, ListingsMergeTheDiskAndEveryArchiveOnce) {
  writeDataDirectory();
  struct Case {
    const char* path;
    bool directories;
    bool recursive;
    std::vector<std::string> names;
  };
  // Names are compared in order. disk.wav and c.wav each exist in two places but must be listed
  // once; in "a/b" the longer prefix gives c.wav and the shorter one adds only.wav.
  const Case cases[] = {
      {"packs/mixed", false, false, {"disk.wav", "extra.wav"}},
      {"packs/voices", false, false, {"hello.wav"}},
      {"packs/voices", true, false, {"sub"}},
      {"packs/voices", false, true, {"hello.wav", "sub/deep.dl"}},
      {"packs/voices/sub", false, false, {"deep.dl"}},
      // Through a shorter prefix a recursive name keeps the rest inside the archive.
      {"packs/voices/sub", false, true, {"sub/deep.dl"}},
      {"a/b", false, false, {"c.wav", "only.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.directories ? " directories" : " files") +
                 (c.recursive ? " recursive" : ""));
    QofPath path(c.path, QOF_ARCHIVE_AWARE);
    QoVector<QoSymbol> out;
    bool listed = c.directories ? path.listDirectories(out, qofEmptyPath, c.recursive)
                                : path.listFiles(out, qofEmptyPath, c.recursive);
    EXPECT_TRUE(listed);
    EXPECT_EQ(path.errorCode(), QOF_ERROR_NONE);
    EXPECT_EQ(texts(out), c.names);
  }

  // Without the flag the same path fails, because no directory packs/voices exists on disk.
  QofPath plain("packs/voices");
  QoVector<QoSymbol> out;
  EXPECT_FALSE(plain.listFiles(out));
  EXPECT_EQ(plain.errorCode(), QOF_ERROR_NOT_FOUND);
  QofPath nowhere("packs/nothing", QOF_ARCHIVE_AWARE);
  EXPECT_FALSE(nowhere.listFiles(out));
  EXPECT_EQ(nowhere.errorCode(), QOF_ERROR_NOT_FOUND);
  EXPECT_EQ(std::string(nowhere.errorSubject()), "packs/nothing/*");
  EXPECT_TRUE(out.empty());
}

TEST_F(QofArchiveCacheTest, OneOpenArchivePerPathTextAndNoneForAFailure) {
  writePack("packs/voices.frk", {{"hello.wav", "hello", 1000}});
  std::string file = at("packs/voices.frk");
  EXPECT_EQ(qofArchiveCache.find(QoSymbol()), nullptr);
  EXPECT_EQ(qofArchiveCache.find(QoSymbol("")), nullptr);

  QofArchive* relative = qofArchiveCache.find(QoSymbol("packs/voices"));
  ASSERT_NE(relative, nullptr);
  EXPECT_EQ(qofArchiveCache.find(QoSymbol("packs/voices")), relative);
  QofArchive* absolute = qofArchiveCache.find(QoSymbol(at("packs/voices").c_str()));
  ASSERT_NE(absolute, nullptr);
  // Both spellings lead to one file, but the cache compares text, so they get separate archives
  // and two open handles.
  EXPECT_NE(absolute, relative);
  EXPECT_EQ(qofArchiveCache.count(), 2u);
  EXPECT_EQ(openHandles(file), 2);

  // A failed lookup is not remembered: the archive is found once it is there.
  EXPECT_EQ(qofArchiveCache.find(QoSymbol("packs/late")), nullptr);
  EXPECT_EQ(qofArchiveCache.count(), 2u);
  writePack("packs/late.frk", {{"x.wav", "late", 1}});
  EXPECT_NE(qofArchiveCache.find(QoSymbol("packs/late")), nullptr);
  EXPECT_EQ(qofArchiveCache.count(), 3u);

  // Drops one spelling only: the handles go from 2 to 1, and the absolute entry keeps its pointer.
  qofArchiveCache.remove(QofPath("packs/voices"));
  EXPECT_EQ(qofArchiveCache.count(), 2u);
  EXPECT_EQ(openHandles(file), 1);
  EXPECT_EQ(qofArchiveCache.find(QoSymbol(at("packs/voices").c_str())), absolute);
  qofArchiveCache.remove(QofPath("packs/unknown"));
  EXPECT_EQ(qofArchiveCache.count(), 2u);

  qofClearArchiveCache();
  EXPECT_EQ(qofArchiveCache.count(), 0u);
  EXPECT_EQ(openHandles(file), 0);
  EXPECT_EQ(openHandles(at("packs/late.frk")), 0);
}

TEST_F(QofArchiveCacheTest, AFileThatIsNoArchiveReadsAsNoArchiveEveryTime) {
  writeText("packs/bad.frk", "this is no archive");
  QofPath member("packs/bad/x.wav", QOF_ARCHIVE_AWARE);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Made anew in each round, so that its text holds one attempt's output. The failure is not
    // cached, so the second round looks at the file again and repeats the message.
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(member.exists());
    EXPECT_EQ(qofArchiveCache.count(), 0u);
    EXPECT_EQ(capture.text(), "Archive \"packs/bad.frk\" is not valid: not an archive\n");
  }
  EXPECT_EQ(openHandles(at("packs/bad.frk")), 0);
}

// The data directory is the program's own, but nothing stops a FIFO or a device from being
// named like a pack there: it reads as no archive at once, as a file that is none does.
TEST_F(QofArchiveCacheTest, AFifoOrDeviceNamedLikeAPackIsNoArchiveAndNeverWaits) {
  ASSERT_EQ(mkdir("packs", 0777), 0);
  ASSERT_EQ(mkfifo("packs/fifo.frk", 0666), 0);
  ASSERT_EQ(symlink("/dev/zero", "packs/zero.frk"), 0);
  for (std::string name : {"fifo", "zero"}) {
    SCOPED_TRACE(name);
    std::string file = "packs/" + name + ".frk";
    QofPath pack(file.c_str());
    QofPath member(("packs/" + name + "/x.dl").c_str(), QOF_ARCHIVE_AWARE);
    QofPath directory(("packs/" + name).c_str(), QOF_ARCHIVE_AWARE);
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(waitsForFifo(at(file), [&] { EXPECT_EQ(qofArchiveProbe(pack), -1); }));
    EXPECT_FALSE(waitsForFifo(at(file), [&] { EXPECT_FALSE(qofArchiveCheckFile(pack)); }));
    EXPECT_FALSE(waitsForFifo(at(file), [&] {
      QofArchive archive;
      EXPECT_FALSE(archive.open(pack));
    }));
    EXPECT_FALSE(waitsForFifo(at(file), [&] { EXPECT_FALSE(member.exists()); }));
    EXPECT_FALSE(waitsForFifo(at(file), [&] {
      QoVector<QoSymbol> names;
      EXPECT_FALSE(directory.listFiles(names));
      EXPECT_TRUE(names.empty());
    }));
    EXPECT_FALSE(waitsForFifo(at(file), [&] {
      QoCbuf bytes;
      pack.readFile(bytes);
      EXPECT_EQ(bytes.cursor(), 0u);
    }));
    EXPECT_FALSE(waitsForFifo(at(file), [&] {
      QoCbuf bytes("x");
      EXPECT_EQ(pack.writeFile(bytes), name == "zero") << "a FIFO without a reader fails";
    }));
    EXPECT_EQ(qofArchiveCache.count(), 0u);
  }
}

TEST_F(QofArchiveCacheTest, ClearingTheCacheLetsAPackBeReplaced) {
  writePack("packs/voices.frk", {{"hello.wav", "old", 1000}});
  QofPath member("packs/voices/hello.wav", QOF_ARCHIVE_AWARE);
  QoCbuf bytes;
  ASSERT_TRUE(member.readFile(bytes));
  EXPECT_EQ(text(bytes), "old");

  // The way a sync installs a pack: a new file renamed over the old one.
  writePack("packs/voices.frk.tmp", {{"hello.wav", "new", 2000}});
  ASSERT_EQ(std::rename("packs/voices.frk.tmp", "packs/voices.frk"), 0);
  // rename only changes what the name refers to; the cached archive's open descriptor still leads
  // to the old file, which is the one handle counted below, shown as "(deleted)".
  ASSERT_TRUE(member.readFile(bytes));
  EXPECT_EQ(text(bytes), "old") << "the cached archive still reads the file it opened";
  EXPECT_EQ(openHandles(at("packs/voices.frk")), 1);

  qofClearArchiveCache();
  EXPECT_EQ(openHandles(at("packs/voices.frk")), 0);
  ASSERT_TRUE(member.readFile(bytes));
  EXPECT_EQ(text(bytes), "new");
  EXPECT_EQ(member.modificationTime(), 2000u);

  // Without this clear the cached archive would go on serving the removed file through its open
  // handle.
  qofClearArchiveCache();
  ASSERT_EQ(std::remove("packs/voices.frk"), 0);
  EXPECT_FALSE(member.exists());
  EXPECT_FALSE(member.readFile(bytes));
}

// Readers on other threads while the main thread keeps closing every archive: each read
// must see the whole member, never an archive closed under it.
TEST_F(QofArchiveCacheTest, LookupsAndClearsFromSeveralThreadsAreSerialised) {
  writePack("packs/voices.frk", {{"hello.wav", "hello", 1000}, {"sub/deep.dl", "deep", 2000}});
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<u32> failures{0};
    std::atomic<u32> reads{0};
  } shared;
  // Captures nothing and gets its state through the argument. Results are only counted here and
  // checked on the main thread after the joins.
  auto reader = [](void* argument) -> u32 {
    Shared& state = *static_cast<Shared*>(argument);
    QofPath member("packs/voices/hello.wav", QOF_ARCHIVE_AWARE);
    QofPath directory("packs/voices", QOF_ARCHIVE_AWARE);
    while (!state.stop.load()) {
      QoCbuf bytes;
      QoVector<QoSymbol> names;
      // The recursive listing must give 2 names, hello.wav and sub/deep.dl. A clear may fall
      // between any two of these calls, and the later one must then find the archive again.
      bool good = member.readFile(bytes) && text(bytes) == "hello" && member.exists() &&
                  member.modificationTime() == 1000 &&
                  directory.listFiles(names, qofEmptyPath, true) && names.count() == 2;
      state.failures.fetch_add(good ? 0 : 1);
      state.reads.fetch_add(1);
    }
    return 0;
  };
  QoThread threads[4];
  for (QoThread& thread : threads) {
    ASSERT_TRUE(thread.start(reader, &shared));
  }
  // Goes on while either number is short, so at least 2000 clears and 2000 reads have happened; a
  // fixed count of clears could finish before the readers had started.
  for (u32 clears = 0; clears < 2000 || shared.reads.load() < 2000; ++clears) {
    qofClearArchiveCache();
  }
  // shared lives in this stack frame, so the threads must be stopped and joined before the test
  // returns.
  shared.stop.store(true);
  for (QoThread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(shared.failures.load(), 0u);
}

}  // namespace
