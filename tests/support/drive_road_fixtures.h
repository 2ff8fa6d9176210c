// Fixtures shared by the tests and benchmarks that run the drive manager's road: sound
// packs built with the archive writer, user-data dates, and the ALSA configuration that
// writes the sound output into a file. No test framework is needed, so benchmarks use
// them too.
//
//   std::string pack = packArchiveBytes({{"a.dl", "mybot = { loadSound = \"a/hi.wav\"; };"}});
//   writeFile(alsaConfigFile, alsaCaptureConfig(captureFile));
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_types.h"
#include "support/child_process.h"

// Members: (name, bytes) pairs, added in their order.
using PackMembers = std::vector<std::pair<std::string, std::string>>;

// Saves a pack archive (compressed) holding members of content version, which gives it
// a CRC from version 1 on. False when a member or the file cannot be made.
template <typename Members = PackMembers>
bool savePackArchive(const std::string& file, const Members& members, u32 version = 1) {
  QofArchive pack(1, version);
  for (const auto& [name, bytes] : members) {
    QoCbuf data(static_cast<u32>(bytes.size()));
    data.write(bytes.data(), static_cast<u32>(bytes.size()));
    if (!pack.addFile(QofPath(name.c_str()), data)) {
      return false;
    }
  }
  return pack.save(QofPath(file.c_str()));
}

// The bytes of such a pack; empty when it cannot be made.
template <typename Members = PackMembers>
std::string packArchiveBytes(const Members& members, u32 version = 1) {
  TempDir scratch;
  std::string file = scratch.file("pack.frk");
  return savePackArchive(file, members, version) ? readWholeFile(file) : std::string();
}

// A UTC date as the user data writes it, seconds from now.
inline std::string userDataDate(i64 fromNow = 0) {
  time_t at = time(nullptr) + fromNow;
  tm parts;
  gmtime_r(&at, &parts);
  char text[64];
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// An ALSA configuration whose default output is a file plugin over the null device: the
// file receives the float samples as mixed, after the silence ALSA primes its buffer
// with. The null device is not paced, so playback runs faster than real time.
inline std::string alsaCaptureConfig(const std::string& captureFile) {
  return "pcm.null { type null }\npcm.!default { type file; slave.pcm \"null\"; file \"" + captureFile +
         "\"; format \"raw\"; }\n";
}
