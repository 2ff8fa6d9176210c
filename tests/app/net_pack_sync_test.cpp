#include "app/net_pack_sync.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/net_pack.h"
#include "app/vexo_debug_tokens.h"
#include "app/vexo_user_data.h"
#include "datalang/dl_leak_check.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_fault.h"
#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "runtime/qo_capture_sink.h"
#include "support/child_process.h"
#include "support/fake_connected_state.h"
#include "support/loopback_http_server.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The length comes from cursor(), not from a terminator, so a null byte inside the buffer would
// show up in a comparison instead of cutting it short.
std::string textOf(const QoCbuf& buffer) { return std::string(buffer.buffer(), buffer.cursor()); }

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty: it would match at every
// position and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The bytes of a format-4 pack of that content version whose "<key>.dl" sets
// <key>.loadSound to "<key>/v<version>.wav".
std::string packBytes(u32 version, const std::string& key) {
  // save() writes to a path, so the bytes go through a scratch file and are read back from it.
  TempDir scratch;
  QofArchive pack(1, version);
  // For version 2 and key "a" this is a = { loadSound = "a/v2.wav"; }; so the value read after a
  // merge tells which version was loaded.
  std::string dl = key + " = { loadSound = \"" + key + "/v" + std::to_string(version) + ".wav\"; };\n";
  pack.addFile(QofPath((key + ".dl").c_str()), QoCbuf(dl.c_str()));
  std::string file = scratch.file("pack.frk");
  EXPECT_TRUE(pack.save(QofPath(file.c_str())));
  return readWholeFile(file);
}

// The same bytes with the last one changed: the stored CRC-32 no longer matches.
std::string withBadCrc(std::string bytes) {
  // XOR with a nonzero constant changes the byte whatever its value. The input must not be empty,
  // since back() needs a last character.
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
  return bytes;
}

// Every file content a scenario uses, by name; the files afterwards are named by them.
const std::map<std::string, std::string>& blobs() {
  // Built on the first call, so the packs are written once and inside a running test, where a
  // failed EXPECT is reported normally. The contents must differ from each other, because
  // filesIn() recognises a file by its bytes alone.
  static const std::map<std::string, std::string> table = {
      {"a1", packBytes(1, "a")},
      {"a2", packBytes(2, "a")},
      {"a3", packBytes(3, "a")},
      {"a2bad", withBadCrc(packBytes(2, "a"))},
      {"b2", packBytes(2, "b")},
      {"junk", "not an archive at all"},
      {"userdata", "syncInfo =\n{\n};\n"},
  };
  return table;
}

// One "files" element of a manifest.
std::string fileEntry(const std::string& name, const std::string& type, int version) {
  // The name is pasted in without escaping, so the caller writes it as DL source. A pack called
  // ..\x.frk therefore needs two backslashes in the DL text, which are four in the C++ literal.
  return "{ file = \"" + name + "\"; type = \"" + type + "\"; contentVersion = " +
         std::to_string(version) + "; }";
}

// A server list of one server whose data_url is url ("$S" is the loopback server).
std::string listAt(const std::string& url) {
  // The frequency has to be nonzero for the sync to consider the server at all; the row with
  // update_frequency 0 ends with result 5 and no request.
  return "server = [ { data_url = \"" + url +
         "\"; manifest_file = \"manifest.txt\"; update_frequency = 30; } ];";
}

const std::string kList = listAt("$S");

// A manifest; serverList "$L" stands for the list the scenario starts with, so that
// the manifest redirects nowhere.
std::string manifest(const std::string& bots, const Strings& files,
                     const std::string& serverList = "$L") {
  // An empty bots argument still writes a bots aggregate, which the sync accepts; a manifest that
  // lacks one ends with result 8. Passing an empty serverList leaves the manifest without a list,
  // which is a different case from the default "$L".
  std::string text = "bots = { " + bots + " };\nfiles = [ ";
  for (size_t i = 0; i < files.size(); ++i) {
    text += (i > 0 ? ", " : "") + files[i];
  }
  return text + " ];\n" + serverList + "\n";
}

// The written form of a DL text: what the sync leaves in the caller's buffer.
std::string written(const std::string& text) {
  // dlParse takes no target, so the root is pushed first to receive the parsed text and popped
  // before it is written. Using the same parser and writer as the expectation's source means that
  // a test compares the content of a list and not the spacing of its literal.
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  // A parse failure here is a mistake in the expected text; the check is not fatal, so the
  // comparison in the caller still runs.
  EXPECT_EQ(dlParse(text.c_str(), QoSymbol("expected")), 0u) << text;
  dlPopRoot();
  QoCbuf out;
  root.write(out);
  root.release();
  return textOf(out);
}

// The data directory's entries, each named by the blob its bytes equal ("?" for none,
// "<dir>" for a directory).
std::map<std::string, std::string> filesIn(const std::string& directory) {
  // The iterator yields entries in no fixed order; the map sorts them by name, so the result can
  // be compared directly. Only the top level is listed, and what lies inside a subdirectory is not
  // looked at.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      files[name] = "<dir>";
      continue;
    }
    std::string bytes = readWholeFile(entry.path().string());
    // Stays "?" when no blob matches, so a truncated or mixed file fails the comparison instead of
    // passing for a known one.
    files[name] = "?";
    for (const auto& [blob, content] : blobs()) {
      if (content == bytes) {
        files[name] = blob;
      }
    }
  }
  return files;
}

// The target is the path below the scenario's prefix, such as "/s2/manifest.txt". The row with
// three bad CRCs gives one body for three requests, so it relies on the last body being repeated
// for further attempts.
struct Answer {
  std::string target;
  // One body per attempt: a blob's name after "@", a text (with "$S" and "$L"), or
  // "404".
  Strings bodies;
};

// One failing file operation for a scenario. The path is given by its end because the data
// directory is a temporary one whose name the static table cannot know.
struct OsFault {
  QofOsCall call;
  int error;
  const char* pathEnd;
};

// Marks of the server text afterwards.
const char* const kUnchanged = "<unchanged>";  // exactly the text given
// The two marks follow how far the sync got: rows that end with result 1, 2 or 3 stop before the
// list is parsed and expect the caller's text untouched. From result 4 on, and after a success,
// the text is expected in written form, even when the sync failed.
const char* const kWritten = "";                // the written form of the text given
// A sync that fails leaves the text exactly as given, whatever the row says.

struct Scenario {
  const char* name;
  std::vector<Answer> server;
  std::string serverText;  // "$S": the loopback server, "$C": a port nobody listens on
  std::map<std::string, std::string> installed;  // file name -> blob ("<dir>": a directory)
  // Keys pick packs through the manifest's bots, and only packs of the requested type are taken.
  // Without keys the sync still upgrades installed packs, whatever their type: a.frk at version 1
  // is replaced by version 3 although its type is "other".
  Strings keys;
  // Written as a number and not as a named constant, so that renumbering the codes fails the
  // table. Success is 0.
  u32 result;
  std::string resultText;  // with "$S" and "$D" (the data directory)
  // In order and without the row's prefix. The list also pins the retries: a pack with a bad CRC
  // is asked for three times before result 11, while a 404 ends the sync after one request.
  Strings requests;
  // A pack is fetched only when the manifest's version is higher than the local one: manifest
  // version 2 replaces local version 1, but leaves 2 and 3 alone. An installed file that is no
  // archive counts as 0 and is replaced.
  std::map<std::string, std::string> files;  // afterwards
  std::string serverTextAfter = kWritten;    // otherwise: the written form of this text
  // An empty string is a real expectation, namely that nothing is printed. Rows whose DL text
  // fails to parse use nullopt, which skips the check.
  std::optional<std::string> errors = std::string();  // the whole of qoErr; none: not pinned
  bool connected = true;
  bool noDownloader = false;
  // The fault rows walk through the replacement of a pack: the new file is written as a.frk.tmp,
  // the old one moved to a.frk.old, the new one moved to a.frk, and the old one removed. A failure
  // in either move must leave version 1 in place and no temporary file. A failure in the removal
  // leaves version 2 installed beside a.frk.old, still with result 10.
  std::optional<OsFault> osFault = std::nullopt;
};

// Part of each row's directory both before and after, so a sync that touched the user data file or
// took it for a pack would fail the comparison.
const std::map<std::string, std::string> kUserData = {{"userdata.dl", "userdata"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        std::map<std::string, std::string> more) {
  // merge() keeps the entry already present when both maps hold the same name, so the second map
  // can add files but not replace one of the first.
  files.merge(more);
  return files;
}

// A name of 300 bytes: longer than any file name.
const std::string kLongName = std::string(296, 'n') + ".frk";

// The usual manifest: key "mybot" wants a.frk at version 2, which matches the "a2" pack that run()
// serves by default, so many rows need no route for the pack itself.
const std::string kMybotA = manifest("mybot = [ \"a.frk\" ];", {fileEntry("a.frk", "soundpack", 2)});

const Scenario kScenarios[] = {
    // Results that end the sync before any pack is chosen.
    {"not connected: nothing is asked", {{"/manifest.txt", {kMybotA}}}, kList, kUserData,
     {"mybot"}, 1, "No active internet connection", {}, kUserData, kUnchanged, "", false},
    {"no transfer handle", {{"/manifest.txt", {kMybotA}}}, kList, kUserData, {"mybot"}, 2,
     "Error initializing net downloader", {}, kUserData, kUnchanged, "", true, true},
    {"server list that does not parse", {}, "server = [ { data_url = ; ", kUserData, {"mybot"}, 3,
     "Could not parse input server list", {}, kUserData, kUnchanged, std::nullopt},
    {"server list with an include", {}, "include \"userdata.dl\";\n" + kList, kUserData,
     {"mybot"}, 3, "Could not parse input server list", {}, kUserData, kUnchanged, std::nullopt},
    {"only server has update_frequency 0",
     {},
     "server = [ { data_url = \"$S\"; manifest_file = \"manifest.txt\"; update_frequency = 0; } ];",
     kUserData, {"mybot"}, 5, "Could not find a valid server, or all servers down", {}, kUserData},
    {"list without a server array", {}, "servers = 1;", kUserData, {"mybot"}, 5,
     "Could not find a valid server, or all servers down", {}, kUserData},
    {"every server answers 404: the last failure is the text",
     {},
     "server = [ { data_url = \"$S/s1\"; manifest_file = \"manifest.txt\"; update_frequency = 30; },"
     " { data_url = \"$S/s2/\"; manifest_file = \"/manifest.txt\"; update_frequency = 30; } ];",
     kUserData, {"mybot"}, 6, "Http response 404 for \"$S/s2/manifest.txt\"\n",
     {"GET /s1/manifest.txt", "GET /s2/manifest.txt"}, kUserData},
    {"a file URL is never read, the next server answers",
     {{"/s2/manifest.txt", {kMybotA}}},
     "server = [ { data_url = \"file:///etc\"; manifest_file = \"passwd\"; update_frequency = 30; },"
     " { data_url = \"$S/s2\"; manifest_file = \"manifest.txt\"; update_frequency = 30; } ];",
     kUserData, {"mybot"}, 0, "Success", {"GET /s2/manifest.txt", "GET /s2/a.frk"},
     with(kUserData, {{"a.frk", "a2"}})},
    {"first server refuses, the second answers",
     {{"/s2/manifest.txt", {kMybotA}}},
     "server = [ { data_url = \"$C\"; manifest_file = \"manifest.txt\"; update_frequency = 30; },"
     " { data_url = \"$S/s2\"; manifest_file = \"manifest.txt\"; update_frequency = 30; } ];",
     kUserData, {"mybot"}, 0, "Success", {"GET /s2/manifest.txt", "GET /s2/a.frk"},
     with(kUserData, {{"a.frk", "a2"}})},
    {"manifest that does not parse", {{"/manifest.txt", {"bots = { mybot = [ ; "}}}, kList,
     kUserData, {"mybot"}, 7, "Unable to parse downlowded manifest file", {"GET /manifest.txt"},
     kUserData, kUnchanged, std::nullopt},
    {"manifest with an include",
     {{"/manifest.txt", {"include \"userdata.dl\";\n" + kMybotA}}}, kList, kUserData, {"mybot"}, 7,
     "Unable to parse downlowded manifest file", {"GET /manifest.txt"}, kUserData, kUnchanged,
     std::nullopt},
    {"manifest without bots",
     {{"/manifest.txt", {"files = [ " + fileEntry("a.frk", "soundpack", 2) + " ];\n$L"}}}, kList,
     kUserData, {"mybot"}, 8, "No bots found in manifest file", {"GET /manifest.txt"}, kUserData},
    {"manifest whose bots is an array",
     {{"/manifest.txt", {"bots = [ \"a.frk\" ];\nfiles = [ ];\n$L"}}}, kList, kUserData,
     {"mybot"}, 8, "No bots found in manifest file", {"GET /manifest.txt"}, kUserData},
    {"manifest whose files is no array",
     {{"/manifest.txt", {"bots = { mybot = [ \"a.frk\" ]; };\nfiles = { a = 1; };\n$L"}}}, kList,
     kUserData, {"mybot"}, 9, "No data packs found in manifest file", {"GET /manifest.txt"},
     kUserData},

    // Redirects by the manifest's own server list.
    {"one redirect: the list named by the manifest is searched and kept",
     {{"/s1/manifest.txt", {manifest("", {}, listAt("$S/s2"))}},
      {"/s2/manifest.txt", {manifest("mybot = [ \"a.frk\" ];", {fileEntry("a.frk", "soundpack", 2)},
                                     listAt("$S/s2"))}}},
     listAt("$S/s1"), kUserData, {"mybot"}, 0, "Success",
     {"GET /s1/manifest.txt", "GET /s2/manifest.txt", "GET /s2/a.frk"},
     with(kUserData, {{"a.frk", "a2"}}), listAt("$S/s2")},
    {"five redirects are followed",
     {{"/r0/manifest.txt", {manifest("", {}, listAt("$S/r1"))}},
      {"/r1/manifest.txt", {manifest("", {}, listAt("$S/r2"))}},
      {"/r2/manifest.txt", {manifest("", {}, listAt("$S/r3"))}},
      {"/r3/manifest.txt", {manifest("", {}, listAt("$S/r4"))}},
      {"/r4/manifest.txt", {manifest("", {}, listAt("$S/r5"))}},
      {"/r5/manifest.txt", {manifest("", {}, listAt("$S/r5"))}}},
     listAt("$S/r0"), kUserData, {"mybot"}, 0, "Success",
     {"GET /r0/manifest.txt", "GET /r1/manifest.txt", "GET /r2/manifest.txt",
      "GET /r3/manifest.txt", "GET /r4/manifest.txt", "GET /r5/manifest.txt"},
     kUserData, listAt("$S/r5")},
    {"a sixth redirect is too many",
     {{"/r0/manifest.txt", {manifest("", {}, listAt("$S/r1"))}},
      {"/r1/manifest.txt", {manifest("", {}, listAt("$S/r2"))}},
      {"/r2/manifest.txt", {manifest("", {}, listAt("$S/r3"))}},
      {"/r3/manifest.txt", {manifest("", {}, listAt("$S/r4"))}},
      {"/r4/manifest.txt", {manifest("", {}, listAt("$S/r5"))}},
      {"/r5/manifest.txt", {manifest("", {}, listAt("$S/r6"))}}},
     listAt("$S/r0"), kUserData, {"mybot"}, 4, "Too many manifest redirects",
     {"GET /r0/manifest.txt", "GET /r1/manifest.txt", "GET /r2/manifest.txt",
      "GET /r3/manifest.txt", "GET /r4/manifest.txt", "GET /r5/manifest.txt"},
     kUserData, kUnchanged},
    {"a redirect to servers that fail is not kept: the list that worked stays",
     {{"/s1/manifest.txt", {manifest("", {}, listAt("$S/s2"))}}, {"/s2/manifest.txt", {"404"}}},
     listAt("$S/s1"), kUserData, {"mybot"}, 6, "Http response 404 for \"$S/s2/manifest.txt\"\n",
     {"GET /s1/manifest.txt", "GET /s2/manifest.txt"}, kUserData, kUnchanged},
    {"manifest without a server list redirects nowhere",
     {{"/manifest.txt", {manifest("mybot = [ \"a.frk\" ];", {fileEntry("a.frk", "soundpack", 2)}, "")}}},
     kList, kUserData, {"mybot"}, 0, "Success", {"GET /manifest.txt", "GET /a.frk"},
     with(kUserData, {{"a.frk", "a2"}})},
    {"manifest with an empty server list redirects nowhere",
     {{"/manifest.txt", {manifest("", {}, "server = [ ];")}}}, kList, kUserData, {"mybot"}, 0,
     "Success", {"GET /manifest.txt"}, kUserData},

    // Which packs are fetched.
    {"key that bots does not list: nothing to fetch", {{"/manifest.txt", {kMybotA}}}, kList,
     kUserData, {"otherbot"}, 0, "Success", {"GET /manifest.txt"}, kUserData},
    {"key's pack of another type",
     {{"/manifest.txt", {manifest("mybot = [ \"a.frk\" ];", {fileEntry("a.frk", "other", 2)})}}},
     kList, kUserData, {"mybot"}, 0, "Success", {"GET /manifest.txt"}, kUserData},
    {"key's pack that files does not describe",
     {{"/manifest.txt", {manifest("mybot = [ \"b.frk\" ];", {fileEntry("a.frk", "soundpack", 2)})}}},
     kList, kUserData, {"mybot"}, 0, "Success", {"GET /manifest.txt"}, kUserData},
    {"key names its packs exactly (no other letter case)", {{"/manifest.txt", {kMybotA}}}, kList,
     kUserData, {"MyBot"}, 0, "Success", {"GET /manifest.txt"}, kUserData},
    {"installed at the same version", {{"/manifest.txt", {kMybotA}}}, kList,
     with(kUserData, {{"a.frk", "a2"}}), {"mybot"}, 0, "Success", {"GET /manifest.txt"},
     with(kUserData, {{"a.frk", "a2"}})},
    {"installed at a higher version", {{"/manifest.txt", {kMybotA}}}, kList,
     with(kUserData, {{"a.frk", "a3"}}), {"mybot"}, 0, "Success", {"GET /manifest.txt"},
     with(kUserData, {{"a.frk", "a3"}})},
    {"installed pack upgraded by version without a key",
     {{"/manifest.txt", {manifest("", {fileEntry("a.frk", "other", 3)})}}, {"/a.frk", {"@a3"}}},
     kList, with(kUserData, {{"a.frk", "a1"}}), {}, 0, "Success",
     {"GET /manifest.txt", "GET /a.frk"}, with(kUserData, {{"a.frk", "a3"}})},
    {"installed pack that is no archive counts as version 0", {{"/manifest.txt", {kMybotA}}},
     kList, with(kUserData, {{"a.frk", "junk"}}), {}, 0, "Success",
     {"GET /manifest.txt", "GET /a.frk"}, with(kUserData, {{"a.frk", "a2"}}), kWritten,
     "Warning: installed pack not found or not valid: a.frk\n"},
    {"two keys that share a pack fetch it once",
     {{"/manifest.txt",
       {manifest("k1 = [ \"a.frk\" ]; k2 = [ \"a.frk\", \"b.frk\" ];",
                 {fileEntry("a.frk", "soundpack", 2), fileEntry("b.frk", "soundpack", 2)})}}},
     kList, kUserData, {"k1", "k2"}, 0, "Success",
     {"GET /manifest.txt", "GET /a.frk", "GET /b.frk"},
     with(kUserData, {{"a.frk", "a2"}, {"b.frk", "b2"}})},
    {"hostile pack names are never requested",
     {{"/manifest.txt",
       {manifest("mybot = [ \"../evil.frk\", \"sub/x.frk\", \"userdata.dl\", \"..\\\\x.frk\","
                 " \"/tmp/abs.frk\", \"~/x.frk\", \".frk\", \"c:x.frk\", \"a.frk\" ];",
                 {fileEntry("../evil.frk", "soundpack", 1), fileEntry("sub/x.frk", "soundpack", 1),
                  fileEntry("userdata.dl", "soundpack", 1), fileEntry("..\\\\x.frk", "soundpack", 1),
                  fileEntry("/tmp/abs.frk", "soundpack", 1), fileEntry("~/x.frk", "soundpack", 1),
                  fileEntry(".frk", "soundpack", 1), fileEntry("c:x.frk", "soundpack", 1),
                  fileEntry("a.frk", "soundpack", 2)})}}},
     kList, kUserData, {"mybot"}, 0, "Success", {"GET /manifest.txt", "GET /a.frk"},
     with(kUserData, {{"a.frk", "a2"}}), kWritten,
     "Warning: refusing pack name from manifest: ../evil.frk\n"
     "Warning: refusing pack name from manifest: sub/x.frk\n"
     "Warning: refusing pack name from manifest: userdata.dl\n"
     "Warning: refusing pack name from manifest: ..\\x.frk\n"
     "Warning: refusing pack name from manifest: /tmp/abs.frk\n"
     "Warning: refusing pack name from manifest: ~/x.frk\n"
     "Warning: refusing pack name from manifest: .frk\n"
     "Warning: refusing pack name from manifest: c:x.frk\n"},
    {"names and versions that would change a path, a URL or every sync are refused",
     {{"/manifest.txt",
       {manifest("mybot = [ \"" + kLongName + "\", \"what?.frk\", \"my pack.frk\", \"a.frk\" ];",
                 {fileEntry(kLongName, "soundpack", 1), fileEntry("what?.frk", "soundpack", 1),
                  fileEntry("my pack.frk", "soundpack", 2), fileEntry("a.frk", "soundpack", -2)})}},
      {"/my%20pack.frk", {"@b2"}}},
     kList, with(kUserData, {{"a.frk", "a1"}}), {"mybot"}, 0, "Success",
     {"GET /manifest.txt", "GET /my%20pack.frk"},
     with(kUserData, {{"a.frk", "a1"}, {"my pack.frk", "b2"}}), kWritten,
     "Warning: refusing negative contentVersion -2 from manifest for: a.frk\n"
     "Warning: refusing pack name from manifest: " + kLongName + "\n"
     "Warning: refusing pack name from manifest: what?.frk\n"},

    // Downloads and their installation.
    {"CRC bad, bad, good: the good one is installed",
     {{"/manifest.txt", {kMybotA}}, {"/a.frk", {"@a2bad", "@a2bad", "@a2"}}}, kList,
     with(kUserData, {{"a.frk", "a1"}}), {"mybot"}, 0, "Success",
     {"GET /manifest.txt", "GET /a.frk", "GET /a.frk", "GET /a.frk"},
     with(kUserData, {{"a.frk", "a2"}})},
    {"CRC bad three times: the installed pack stays",
     {{"/manifest.txt", {kMybotA}}, {"/a.frk", {"@a2bad"}}}, kList,
     with(kUserData, {{"a.frk", "a1"}}), {"mybot"}, 11, "Downloaded pack failed CRC check: a.frk",
     {"GET /manifest.txt", "GET /a.frk", "GET /a.frk", "GET /a.frk"},
     with(kUserData, {{"a.frk", "a1"}})},
    {"a failed pack download ends the sync; packs installed before stay",
     {{"/manifest.txt",
       {manifest("mybot = [ \"a.frk\", \"b.frk\" ];",
                 {fileEntry("a.frk", "soundpack", 2), fileEntry("b.frk", "soundpack", 2)})}},
      {"/b.frk", {"404"}}},
     kList, kUserData, {"mybot"}, 6, "Http response 404 for \"$S/b.frk\"\n",
     {"GET /manifest.txt", "GET /a.frk", "GET /b.frk"}, with(kUserData, {{"a.frk", "a2"}})},
    {"a directory where the temporary file goes", {{"/manifest.txt", {kMybotA}}}, kList,
     with(kUserData, {{"a.frk", "a1"}, {"a.frk.tmp", "<dir>"}}), {"mybot"}, 10,
     "Failed file operations after download: Is a directory path: $D/a.frk.tmp",
     {"GET /manifest.txt", "GET /a.frk"}, with(kUserData, {{"a.frk", "a1"}, {"a.frk.tmp", "<dir>"}})},
    {"old pack cannot be moved aside: the temporary file goes", {{"/manifest.txt", {kMybotA}}},
     kList, with(kUserData, {{"a.frk", "a1"}}), {"mybot"}, 10,
     "Failed file operations after download: Invalid cross-device link path: $D/a.frk.old",
     {"GET /manifest.txt", "GET /a.frk"}, with(kUserData, {{"a.frk", "a1"}}), kUnchanged, "", true,
     false, OsFault{QOF_OS_MOVE, EXDEV, "/a.frk.old"}},
    {"new pack cannot take the name: the old one is put back", {{"/manifest.txt", {kMybotA}}},
     kList, with(kUserData, {{"a.frk", "a1"}}), {"mybot"}, 10,
     "Failed file operations after download: Invalid cross-device link path: $D/a.frk",
     {"GET /manifest.txt", "GET /a.frk"}, with(kUserData, {{"a.frk", "a1"}}), kUnchanged, "", true,
     false, OsFault{QOF_OS_MOVE, EXDEV, "/a.frk"}},
    {"old pack cannot be removed: the new one is installed", {{"/manifest.txt", {kMybotA}}},
     kList, with(kUserData, {{"a.frk", "a1"}}), {"mybot"}, 10,
     "Failed file operations after download: Device or resource busy path: $D/a.frk.old",
     {"GET /manifest.txt", "GET /a.frk"}, with(kUserData, {{"a.frk", "a2"}, {"a.frk.old", "a1"}}),
     kUnchanged, "", true, false, OsFault{QOF_OS_REMOVE_FILE, EBUSY, "/a.frk.old"}},
};

// Locking is on, as in the running program: a lock the sync kept would hang its reload.
class NetPackSyncTest : public DlLeakCheck {
 protected:
  void SetUp() override {
    DlLeakCheck::SetUp();
    // Paired with the release in TearDown, which the test framework also runs after a fatal
    // assertion, so a failing test does not keep the reference for the next one.
    qoMutexAddRef();
  }
  void TearDown() override {
    qoMutexRelease();
    DlLeakCheck::TearDown();
  }

  // Keeps order and duplicates, so the order in which a test names its keys reaches the sync
  // unchanged.
  static QoVector<QoSymbol> symbols(const Strings& texts) {
    QoVector<QoSymbol> out;
    for (const std::string& text : texts) {
      out.push_back(QoSymbol(text.c_str()));
    }
    return out;
  }

  static void install(const TempDir& data, const std::map<std::string, std::string>& files) {
    // Existing files are overwritten. An unknown blob name makes at() throw, which fails the test
    // rather than installing an empty file.
    for (const auto& [name, blob] : files) {
      if (blob == "<dir>") {
        fs::create_directories(data.file(name));
      } else {
        // Names may contain directories, such as "row3/s2/a.frk" for the served packs, so the
        // parents are created first.
        fs::create_directories(fs::path(data.file(name)).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything reads it.
        std::ofstream(data.file(name), std::ios::binary) << blobs().at(blob);
      }
    }
  }

  // The scenario's answers below prefix, with "$S" standing for the server's URL there.
  static void serve(LoopbackHttpServer& server, const std::string& prefix, const Scenario& s,
                    const std::string& list) {
    for (const Answer& answer : s.server) {
      std::vector<LoopbackReply> replies;
      // Taken by value because the placeholders are replaced in place and the scenario table is
      // const.
      for (std::string body : answer.bodies) {
        if (body == "404") {
          replies.push_back(LoopbackReply::status(404));
        } else if (body[0] == '@') {
          replies.push_back(LoopbackReply::ok(blobs().at(body.substr(1))));
        } else {
          // The list arrives already expanded, so the "$S" step that follows touches only
          // placeholders of the body itself.
          replaceAll(body, "$L", list);
          replaceAll(body, "$S", server.url(prefix));
          replies.push_back(LoopbackReply::ok(body));
        }
      }
      // With prefix "/row3", the target "/s1/manifest.txt" becomes the route
      // "/row3/s1/manifest.txt", the path that the expanded "$S/s1" leads to.
      server.route(prefix + answer.target, replies);
    }
  }

  // One scenario on the shared server, below a prefix of its own, so that no route or
  // attempt count of another scenario answers it.
  void run(LoopbackHttpServer& server, const TempDir& served, const std::string& prefix,
           const Scenario& s) {
    SCOPED_TRACE(s.name);
    TempDir data;
    install(data, s.installed);
    // Every pack that the scenario does not route is served from here.
    install(served, {{prefix.substr(1) + "/a.frk", "a2"},
                     {prefix.substr(1) + "/b.frk", "b2"},
                     {prefix.substr(1) + "/s2/a.frk", "a2"}});
    std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort());
    auto expand = [&](std::string text) {
      replaceAll(text, "$S", server.url(prefix));
      replaceAll(text, "$C", closed);
      replaceAll(text, "$D", data.path());
      return text;
    };
    std::string list = expand(s.serverText);
    serve(server, prefix, s, list);
    server.clearRequests();

    ConnectedState connected(s.connected);
    qopSetFault("curl-easy-init", s.noDownloader);
    if (s.osFault) {
      qofSetOsFault(s.osFault->call, s.osFault->error, 1, s.osFault->pathEnd);
    }
    NetPack packs(QoSymbol(data.path().c_str()));
    QoCbuf serverText(list.c_str());
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    u32 result = packs.sync(serverText, symbols({"soundpack"}), symbols(s.keys));
    qofClearOsFaults();
    qopSetFault("curl-easy-init", false);

    EXPECT_EQ(result, s.result);
    EXPECT_EQ(packs.resultCode(), s.result);
    EXPECT_EQ(packs.resultText(), expand(s.resultText));
    QoCbuf resultWritten;
    packs.writeResultText(resultWritten);
    EXPECT_EQ(textOf(resultWritten), expand(s.resultText));
    Strings requests = server.requests();
    for (std::string& request : requests) {
      replaceAll(request, "GET " + prefix + "/", "GET /");
    }
    EXPECT_EQ(requests, s.requests);
    EXPECT_EQ(filesIn(data.path()), s.files);
    if (s.serverTextAfter == kUnchanged || s.result != NET_SYNC_SUCCESS) {
      EXPECT_EQ(textOf(serverText), list);
    } else {
      EXPECT_EQ(textOf(serverText), written(expand(s.serverTextAfter.empty() ? s.serverText
                                                                             : s.serverTextAfter)));
    }
    if (s.errors) {
      EXPECT_EQ(errors.text(), *s.errors);
    }
    // The packs are merged again after a success only.
    EXPECT_EQ(packs.mergedRoot().isNull(), s.result != NET_SYNC_SUCCESS);
  }
};

TEST_F(NetPackSyncTest, Scenarios) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  TempDir served;
  // Paths without a route are answered from this directory, where run() places the default packs
  // of each row.
  server.serveDirectory(served.path());
  u32 row = 0;
  for (const Scenario& s : kScenarios) {
    // The running index gives each row its own prefix, "/row0", "/row1" and so on, which also
    // keeps the packs in the served directory apart.
    run(server, served, "/row" + std::to_string(row++), s);
  }
}

// The default download server's address is a setting; an empty server text receives the
// built-in list, which stays in the caller's text for the next sync.
TEST_F(NetPackSyncTest, EmptyServerTextGetsTheBuiltInList) {
  QoCbuf builtIn;
  netAppendBuiltInServerList(builtIn);
  // Pins the text to the character, including the leading line break and the indentation.
  EXPECT_EQ(textOf(builtIn), std::string("\nserver = \n[ \n   { \n      data_url = \"") +
                                 kNetBuiltInDataUrl +
                                 "\";\n      manifest_file = \"manifest.txt\";\n"
                                 "      update_frequency = 30;\n   }\n];");

  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  // The manifest names the same list that the sync will have built in, so there is no redirect and
  // one request is enough.
  std::string list = listAt(server.url("/builtin"));
  server.route("/builtin/manifest.txt", LoopbackReply::ok(manifest("", {}, list)));
  TempDir data;
  ConnectedState connected(true);
  QoSymbol saved = netDefaultDataUrl();
  // The setting is shared by the whole process, so the old value is put back below. No fatal
  // assertion may stand in between, because it would leave the test with the changed address still
  // set.
  netDefaultDataUrl() = QoSymbol(server.url("/builtin").c_str());
  NetPack packs(QoSymbol(data.path().c_str()));
  QoCbuf serverText;
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  // The table's rows run without this token and expect no trace on qoErr, so it is on for the one
  // sync only.
  vexoPackNetToken.enableIfNamed(QoSymbol("pack_net"));
  u32 result = packs.sync(serverText, symbols({"soundpack"}), symbols({"mybot"}));
  vexoPackNetToken.disableIfNamed(QoSymbol("pack_net"));
  netDefaultDataUrl() = saved;

  EXPECT_EQ(result, NET_SYNC_SUCCESS);
  EXPECT_EQ(server.requests(), Strings{"GET /builtin/manifest.txt"});
  EXPECT_EQ(textOf(serverText), written(list));
  // rfind with position 0 tests for a prefix: the notice must come first, and what follows it is
  // not pinned here.
  EXPECT_EQ(errors.text().rfind("No server data given. Using program default.\n", 0), 0u);
}

TEST_F(NetPackSyncTest, TraceOfAnUpgrade) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  std::string list = listAt(server.url(""));
  // The three packs take different paths: a.frk is installed and upgraded by version, b.frk is new
  // and wanted by the key, and x.frk is wanted but not described under files, so it is reported
  // and not fetched.
  server.route("/manifest.txt",
               LoopbackReply::ok(manifest("mybot = [ \"b.frk\", \"x.frk\" ];",
                                          {fileEntry("a.frk", "soundpack", 2),
                                           fileEntry("b.frk", "soundpack", 2)},
                                          list)));
  server.route("/a.frk", LoopbackReply::ok(blobs().at("a2")));
  server.route("/b.frk", LoopbackReply::ok(blobs().at("b2")));
  TempDir data;
  install(data, {{"a.frk", "a1"}});
  ConnectedState connected(true);
  NetPack packs(QoSymbol(data.path().c_str()));
  QoCbuf serverText(list.c_str());
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  vexoPackNetToken.enableIfNamed(QoSymbol("pack_net"));
  u32 result = packs.sync(serverText, symbols({"soundpack"}), symbols({"mybot"}));
  // Switched off before the fatal check, which would otherwise leave the test with tracing still
  // on.
  vexoPackNetToken.disableIfNamed(QoSymbol("pack_net"));
  ASSERT_EQ(result, NET_SYNC_SUCCESS);

  const std::string base = server.url("");
  // Fragments, not the whole trace: each must occur after the end of the one before, with any text
  // in between. They follow the run from the choice of a server through the manifest and the
  // version comparison to the downloads.
  const Strings lines = {
      "Considering server def:\n   \n   server = \n   [ \n      { \n         data_url = \"" + base +
          "\";\n",
      "Considering server at: ServerDef:\n   Data Url: " + base +
          "\n   Manifest File: manifest.txt\n   UpdateFreqDays: 30\n\n",
      "Checking manifest url \"" + base + "/manifest.txt\"\n",
      "Parsed manifest file:\n   \n   bots =\n",
      "Looking for packs for bot \"mybot\" and types: \"soundpack\" \n",
      "Looking for net pack \"b.frk\" in manifest\nfor file b.frk type: soundpack ver: 2\n",
      "Looking for net pack \"x.frk\" in manifest\nPack \"x.frk\" not found in manifest\n",
      "file a.frk                     local ver: 1   net ver: 2\n",
      "File download list: a.frk\n   b.frk\n\n",
      "Upgrading  \"a.frk\" from \"" + base + "/a.frk\"\nNet sync upgrade complete\n",
      "Upgrading  \"b.frk\" from \"" + base + "/b.frk\"\nNet sync upgrade complete\n",
  };
  std::string trace = errors.text();
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = trace.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << trace;
    // After a miss the position stays at the last match, so one missing fragment does not make the
    // later ones fail too.
    at = found == std::string::npos ? at : found + line.size();
  }
  // The closing line is 32 characters long with its line break, so this checks that nothing is
  // printed after it.
  EXPECT_EQ(trace.substr(trace.size() - 32), "Net Sync completed successfully\n");
}

// The merged root after a sync holds the new pack, although the old one was open in the
// archive cache when it was replaced.
TEST_F(NetPackSyncTest, ReloadAfterSuccessReadsTheNewPack) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  std::string list = listAt(server.url(""));
  server.route("/manifest.txt",
               LoopbackReply::ok(manifest("", {fileEntry("a.frk", "soundpack", 2)}, list)));
  server.route("/a.frk", LoopbackReply::ok(blobs().at("a2")));
  TempDir data;
  install(data, {{"a.frk", "a1"}});
  ConnectedState connected(true);
  NetPack packs(QoSymbol(data.path().c_str()));
  // Asks for the merged root on each call instead of holding on to it, because the sync merges the
  // packs anew.
  auto loadSound = [&packs]() {
    QoSymbol sound;
    dlGetSymbol(packs.mergedRoot(), "a.loadSound", sound);
    return std::string(sound.text());
  };
  // Opens the old pack before the sync, which is the condition this test is about; the check after
  // it proves that version 1 was really the one loaded.
  ASSERT_TRUE(packs.reload());
  ASSERT_EQ(loadSound(), "a/v1.wav");

  QoCbuf serverText(list.c_str());
  // No keys are given, so a.frk is fetched solely because its version 2 is higher than the
  // installed 1.
  ASSERT_EQ(packs.sync(serverText, symbols({"soundpack"}), {}), NET_SYNC_SUCCESS);
  EXPECT_EQ(loadSound(), "a/v2.wav");
}

// The road through the user data: its server text is the list the sync searches and
// rewrites, and once saved and loaded again it is searched without a redirect.
TEST_F(NetPackSyncTest, UserDataKeepsTheListSearchedLast) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  std::string first = listAt(server.url("/s1"));
  std::string second = listAt(server.url("/s2"));
  server.route("/s1/manifest.txt", LoopbackReply::ok(manifest("", {}, second)));
  // This manifest names its own list, so the search ends at /s2 and that list is the one kept.
  server.route("/s2/manifest.txt", LoopbackReply::ok(manifest("", {}, second)));
  TempDir data;
  // The temporary stream closes at the end of the statement, so the file is complete when load()
  // reads it.
  std::ofstream(data.file("userdata.dl")) << first << "\n";
  ConnectedState connected(true);
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  NetPack packs(QoSymbol(data.path().c_str()));

  for (int run = 0; run < 2; ++run) {
    // A new object for each round, so the second one can know the list only from the saved file.
    VexoUserData user;
    user.setFileName(QoSymbol(data.file("userdata.dl").c_str()));
    ASSERT_TRUE(user.load());
    // The user data's own buffer is handed over, so the list the sync writes back is what save()
    // stores afterwards.
    ASSERT_EQ(packs.sync(user.serverText(), symbols({"soundpack"}), symbols({"mybot"})),
              NET_SYNC_SUCCESS);
    user.syncInfo().markSynced(QoSymbol("mybot"));
    ASSERT_TRUE(user.save());
    EXPECT_EQ(textOf(user.serverText()), written(second));
  }
  // The log covers both rounds: the first goes from /s1 to /s2, the second asks /s2 directly. A
  // list lost on saving would show as another request to /s1.
  EXPECT_EQ(server.requests(),
            (Strings{"GET /s1/manifest.txt", "GET /s2/manifest.txt", "GET /s2/manifest.txt"}));
}

// Whatever stands under the side file's name (left by someone, or by a run that was cut
// short) is replaced, never written through: a link there must not carry the download
// out of the data directory, and a FIFO must not fail the installation.
TEST_F(NetPackSyncTest, AnEntryUnderTheSideFileNameIsReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    void (*make)(const std::string& entry, const std::string& outside);
  };
  const Case cases[] = {
      {"a link", [](const std::string& entry, const std::string& outside) { fs::create_symlink(outside, entry); }},
      {"a FIFO", [](const std::string& entry, const std::string&) { ASSERT_EQ(mkfifo(entry.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    ASSERT_TRUE(server.started());
    const std::string list = listAt(server.url("/s"));
    server.route("/s/manifest.txt", LoopbackReply::ok(manifest("mybot = [ \"a.frk\" ];",
                                                                {fileEntry("a.frk", "soundpack", 2)}, list)));
    server.route("/s/a.frk", LoopbackReply::ok(blobs().at("a2")));
    TempDir data;
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    std::ofstream(victim) << "victim";
    std::ofstream(data.file("a.frk"), std::ios::binary) << blobs().at("a1");
    c.make(data.file("a.frk.tmp"), victim);
    ConnectedState connected(true);
    NetPack packs(QoSymbol(data.path().c_str()));
    QoCbuf serverText(list.c_str());
    EXPECT_EQ(packs.sync(serverText, symbols({"soundpack"}), symbols({"mybot"})), NET_SYNC_SUCCESS)
        << packs.resultText();
    EXPECT_EQ(readWholeFile(victim), "victim");
    EXPECT_EQ(filesIn(data.path()), (std::map<std::string, std::string>{{"a.frk", "a2"}}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.file("a.frk"))));
  }
}

// A close request ends the transfer that waits on a silent server and the sync with it:
// the next server is not asked, the list stays, and a sync begun afterwards asks nobody.
TEST_F(NetPackSyncTest, CloseRequestEndsTheSyncAtOnce) {
  ASSERT_TRUE(qopInstallCloseSignals());
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  server.route("/s1/manifest.txt", LoopbackReply::stall(60));
  server.route("/s2/manifest.txt", LoopbackReply::ok(manifest("", {}, "")));
  auto entry = [&server](const char* path) {
    return "{ data_url = \"" + server.url(path) +
           "\"; manifest_file = \"manifest.txt\"; update_frequency = 30; }";
  };
  const std::string list = "server = [ " + entry("/s1") + ", " + entry("/s2") + " ];";
  TempDir data;
  ConnectedState connected(true);
  NetPack packs(QoSymbol(data.path().c_str()));
  QoCbuf serverText(list.c_str());
  std::thread closer([&server]() {
    for (int wait = 0; wait < 3000 && server.requests().empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(getpid(), SIGTERM);
  });
  u32 result = packs.sync(serverText, symbols({"soundpack"}), symbols({"mybot"}));
  closer.join();
  const std::string aborted = std::string("Curl hard error: ") +
                              curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK) + ", while downloading \"" +
                              server.url("/s1/manifest.txt") + "\"\n";
  EXPECT_EQ(result, NET_SYNC_DOWNLOAD_FAILED);
  EXPECT_EQ(packs.resultText(), aborted);
  EXPECT_EQ(server.requests(), Strings{"GET /s1/manifest.txt"});
  EXPECT_EQ(textOf(serverText), list);

  server.clearRequests();
  EXPECT_EQ(packs.sync(serverText, symbols({"soundpack"}), symbols({"mybot"})), NET_SYNC_DOWNLOAD_FAILED);
  EXPECT_TRUE(server.requests().empty());
  qopTakeCloseSignals();
  qopForgetCloseRequest();
}

TEST(NetPackSyncHelpers, JoinUrlPutsExactlyOneSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/", "/b"}, {"a/", "b"}, {"a", "/b"}, {"a", "b"}};
  for (const auto& [base, rest] : cases) {
    EXPECT_STREQ(joinUrl(base, rest).text(), "a/b") << base << " + " << rest;
  }
  // Four slashes meet and three remain: only one is dropped at the joint, and further doubled
  // slashes in either part are kept.
  EXPECT_STREQ(joinUrl("http://h/d//", "//x.frk").text(), "http://h/d///x.frk");
}

TEST(NetPackSyncHelpers, SafePackNames) {
  const std::pair<const char*, bool> cases[] = {
      {"a.frk", true},       {"my pack-2.frk", true}, {"a.frk.frk", true},
      {".frk", false},       {".a.frk", false},       {"a.FRK", false},
      {"a.frk.old", false},  {"a.frk ", false},       {"a.dl", false},
      {"../a.frk", false},   {"d/a.frk", false},      {"d\\a.frk", false},
      {"~a.frk", false},     {"c:a.frk", false},      {"a\n.frk", false},
      {"", false},           {"a?.frk", false},       {"a*.frk", false},
      {"a\"b.frk", false},   {"a<b>.frk", false},     {"a|b.frk", false},
      {"a#b%20.frk", true},  {"\xc3\xbc.frk", true},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(netIsSafePackName(name), safe) << name;
  }
  // The name with ".tmp" or ".old" appended must still be a file name.
  const std::string longest = std::string(kNetMaxPackNameLength - 4, 'n') + ".frk";
  EXPECT_TRUE(netIsSafePackName(longest.c_str()));
  EXPECT_FALSE(netIsSafePackName(("n" + longest).c_str()));
}

TEST(NetPackSyncHelpers, UrlEscapingKeepsANameOnePathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"a-b_c~1.frk", "a-b_c~1.frk"},
      {"my pack.frk", "my%20pack.frk"},
      {"a#b%20?.frk", "a%23b%2520%3F.frk"},
      {"a/b\\c.frk", "a%2Fb%5Cc.frk"},
      {"\xc3\xbc.frk", "%C3%BC.frk"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_STREQ(netUrlEscaped(text).text(), escaped) << text;
  }
}

TEST(NetPackSyncHelpers, ServerDefValidityAndDump) {
  ServerDef server;
  EXPECT_FALSE(server.isValid());
  server.mDataUrl = QoSymbol("http://h");
  server.mManifestFile = QoSymbol("manifest.txt");
  // URL and manifest name alone are not enough; the update frequency has to be set as well.
  EXPECT_FALSE(server.isValid());
  server.mUpdateFrequency = 30;
  EXPECT_TRUE(server.isValid());

  QoCbuf dump;
  dump << server;
  EXPECT_EQ(textOf(dump),
            "ServerDef:\n   Data Url: http://h\n   Manifest File: manifest.txt\n"
            "   UpdateFreqDays: 30\n");
  // The dump shows the manifest section only once there is some text to show, which the first dump
  // proves by lacking it.
  server.mManifest << "bots = {};";
  // Streaming appends, so without this the second dump would follow the first in the same buffer.
  dump.clear();
  dump << server;
  EXPECT_EQ(textOf(dump),
            "ServerDef:\n   Data Url: http://h\n   Manifest File: manifest.txt\n"
            "   UpdateFreqDays: 30\n   Manifest File Contents:\nbots = {};\n");
  // Must drop the downloaded manifest along with the server's fields, so that the object can be
  // filled again without text from the server before.
  server.clear();
  EXPECT_FALSE(server.isValid());
  EXPECT_TRUE(server.mManifest.isEmpty());
}

}  // namespace
