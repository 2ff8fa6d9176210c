// libFuzzer target for the ".frk" reader: every input is written to a file and opened as
// an archive; an archive that opens has every member listed, read and dumped, and is
// then saved and reopened, which must give the same members with the same results.
// The reader must neither crash nor leave its buffers on any input, nor end the process.
//
// With QOF_FUZZ_SEEDS=<directory> set, the first run writes a few archives from the
// writer there (stored, compressed, nested) as a seed corpus.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_obj.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

std::string gInput;
std::string gResaved;

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

void writeSeeds(const char* directory) {
  const char* files[][2] = {
      {"voices.dl", "sound_delay = 500;"},
      {"sounds/hello.wav", "RIFF....WAVEfmt "},
      {"sounds/deep/bye.wav", "RIFFRIFFRIFFRIFFRIFFRIFFRIFFRIFF"},
      {"empty.dl", ""},
  };
  for (u8 compressed : {u8{0}, u8{1}}) {
    QofArchive archive(compressed, 3);
    for (const auto& file : files) {
      archive.addFile(QofPath(file[0]), QoCbuf(file[1]));
    }
    QoSerialObj bytes(u32{1024});
    archive.serialize(bytes);
    std::string path = std::string(directory) + "/seed" + std::to_string(compressed) + ".frk";
    writeFile(path, bytes.bytes(), bytes.writeSize());
  }
}

// Every member's read result and bytes, in listing order.
std::string readEverything(QofArchive& archive) {
  QoCbuf summary;
  QoVector<QoSymbol> names;
  archive.listDirectory(qofEmptyPath, names,
                        QOF_LIST_FILES | QOF_LIST_DIRECTORIES |
                            QOF_LIST_RECURSIVE);
  for (QoSymbol name : names) {
    QoCbuf bytes;
    bool read = archive.readFile(QofPath(name), bytes);
    if (read && (bytes.data()[bytes.cursor()] != 0 || bytes.data()[bytes.cursor() + 1] != 0)) {
      __builtin_trap();
    }
    summary << name << (read ? " read " : " failed ") << bytes.cursor() << "\n";
    summary.write(bytes.data(), bytes.cursor());
    archive.modificationTime(QofPath(name));
    archive.entry(QofPath(name));
  }
  QoCbuf dump;
  dump << archive;
  return std::string(summary.data(), summary.cursor());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader's diagnostic lines are expected here; keep the terminal for the fuzzer.
  qoErr.removeSink(qoStderrSink);
  std::string stem = "/tmp/qof_archive_fuzz_" + std::to_string(getpid());
  gInput = stem + ".frk";
  gResaved = stem + "_saved.frk";
  if (const char* seeds = std::getenv("QOF_FUZZ_SEEDS")) {
    writeSeeds(seeds);
  }
  std::atexit([] {
    std::remove(gInput.c_str());
    std::remove(gResaved.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (!writeFile(gInput, data, size)) {
    return 0;
  }
  QofPath path(gInput.c_str());
  u32 version = 0;
  qofArchiveProbe(path, &version);
  qofArchiveCheckFile(path);
  QoCbuf whole(data, static_cast<u32>(size));
  qofArchiveCheckCrc(whole);

  QofArchive archive;
  if (!archive.open(path)) {
    return 0;
  }
  std::string first = readEverything(archive);
  QoSerialObj saved(u32{1024});
  if (!archive.serialize(saved) || !writeFile(gResaved, saved.bytes(), saved.writeSize())) {
    return 0;
  }
  QofArchive reopened;
  if (!reopened.open(QofPath(gResaved.c_str())) || readEverything(reopened) != first) {
    __builtin_trap();
  }
  return 0;
}
