// A network sync that downloads 20 packs of 1 MiB from a loopback server, beside curl's
// command line fetching the same manifest and packs over one connection.
//
// BM_NetSyncTwentyPacks: NetPack::sync into an empty data directory: the server list
// and the manifest (each parsed twice), 20 downloads, a CRC-32 over each, the install
// through ".tmp" and the merge of the 20 packs afterwards. "time/curl" is its time
// divided by curl's (measured just before), so the part above 1 is the sync's own cost.
//
// BM_CurlTwentyPacks: curl -s -f -O for the manifest and the 20 packs, one process per
// iteration, the files written to an empty directory.
//
// The server is tests/support/loopback_http_server.py serving a directory; it and curl
// are found on PATH (python3, curl). The connected-state test reads a fake route table
// (QUILLET_TEST_ROOT), and no_proxy keeps any proxy out of the way.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/net_pack.h"
#include "app/net_pack_sync.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_vector.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPacks = 20;
constexpr u32 kPackBytes = 1u << 20;

std::string packName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "p%02d.frk", i);
  return name;
}

fs::path freshDirectory(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void emptyDirectory(const fs::path& directory) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    fs::remove_all(entry.path());
  }
}

// Runs words (words[0] looked up on PATH); its exit status, or -1. out, when given,
// receives the child's standard output through a pipe left open for the caller.
int run(const std::vector<std::string>& words, pid_t* pid = nullptr, int* out = nullptr) {
  std::vector<char*> argv;
  for (const std::string& word : words) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (out != nullptr && pipe(pipeEnds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  }
  pid_t child = -1;
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) {
    close(pipeEnds[1]);
    *out = pipeEnds[0];
  }
  if (spawned != 0) {
    return -1;
  }
  if (pid != nullptr) {
    *pid = child;
    return 0;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The served directory with the manifest and the packs, the server, and the fake route
// table, for the life of the program.
class LoopbackPackServer {
 public:
  LoopbackPackServer() {
    setenv("no_proxy", "*", 1);
    fs::create_directories(mRoot / "proc/net");
    std::ofstream(mRoot / "proc/net/route")
        << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        << "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    setenv("QUILLET_TEST_ROOT", mRoot.c_str(), 1);
    makePacks();
    start();
    writeManifest();
  }
  ~LoopbackPackServer() {
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      waitpid(mPid, nullptr, 0);
    }
    fs::remove_all(mServed);
    fs::remove_all(mRoot);
  }

  bool started() const { return mPort != 0; }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + "/" + name;
  }
  const std::string& serverList() const { return mServerList; }

 private:
  void makePacks() {
    std::mt19937 random(17);
    std::string noise(kPackBytes, '\0');
    for (int i = 0; i < kPacks; ++i) {
      for (char& byte : noise) {
        byte = static_cast<char>(random());
      }
      QofArchive pack(0, 1);
      std::string dl = "p" + std::to_string(i) + " = { loadSound = \"noise.bin\"; };\n";
      pack.addFile(QofPath("bench.dl"), QoCbuf(dl.c_str()));
      pack.addFile(QofPath("noise.bin"), QoCbuf(noise.data(), kPackBytes));
      pack.save(QofPath((mServed / packName(i)).c_str()));
    }
  }

  void start() {
    std::ofstream(mServed / ".script.json") << "{\"directory\": \"" << mServed.string() << "\"}\n";
    std::string script = fs::path(__FILE__).parent_path().parent_path() /
                         "tests/support/loopback_http_server.py";
    int out = -1;
    run({"python3", script, "--port", "0", "--script", (mServed / ".script.json").string(),
         "--log", "/dev/null"},
        &mPid, &out);
    FILE* lines = out >= 0 ? fdopen(out, "r") : nullptr;
    if (lines == nullptr || std::fscanf(lines, "PORT %u", &mPort) != 1) {
      mPort = 0;
    }
    if (lines != nullptr) {
      std::fclose(lines);
    }
  }

  void writeManifest() {
    mServerList = "server = [ { data_url = \"" + url("").substr(0, url("").size() - 1) +
                  "\"; manifest_file = \"manifest.txt\"; update_frequency = 30; } ];\n";
    std::string bots = "bots = { benchbot = [ ";
    std::string files = "files = [ ";
    for (int i = 0; i < kPacks; ++i) {
      const char* separator = i > 0 ? ", " : "";
      bots += separator + ("\"" + packName(i) + "\"");
      files += separator + ("{ file = \"" + packName(i) +
                            "\"; type = \"soundpack\"; contentVersion = 1; }");
    }
    std::ofstream(mServed / "manifest.txt") << bots << " ]; };\n" << files << " ];\n" << mServerList;
  }

  fs::path mServed = freshDirectory("quillet-bench-served");
  fs::path mRoot = freshDirectory("quillet-bench-root");
  pid_t mPid = -1;
  unsigned mPort = 0;
  std::string mServerList;
};

LoopbackPackServer& server() {
  static LoopbackPackServer instance;
  return instance;
}

// One curl process fetching the manifest and every pack into directory; true on success.
bool curlAll(const fs::path& directory) {
  std::vector<std::string> words = {"curl", "-s", "-f", "--output-dir", directory.string(),
                                    "-O", server().url("manifest.txt")};
  for (int i = 0; i < kPacks; ++i) {
    words.push_back("-O");
    words.push_back(server().url(packName(i)));
  }
  return run(words) == 0;
}

double curlSeconds() {
  fs::path directory = freshDirectory("quillet-bench-curl");
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point start = Clock::now();
    bool fetched = curlAll(directory);
    double spent = std::chrono::duration<double>(Clock::now() - start).count();
    best = !fetched ? 0 : (round == 0 || spent < best ? spent : best);
    emptyDirectory(directory);
  }
  fs::remove_all(directory);
  return best;
}

void BM_NetSyncTwentyPacks(benchmark::State& state) {
  if (!server().started()) {
    state.SkipWithError("the loopback server did not start");
    return;
  }
  double curl = curlSeconds();
  fs::path data = freshDirectory("quillet-bench-data");
  QoVector<QoSymbol> types;
  types.push_back(QoSymbol("soundpack"));
  QoVector<QoSymbol> keys;
  keys.push_back(QoSymbol("benchbot"));
  double syncing = 0;
  for (auto _ : state) {
    NetPack packs(QoSymbol(data.c_str()));
    QoCbuf serverList(server().serverList().c_str());
    Clock::time_point start = Clock::now();
    u32 result = packs.sync(serverList, types, keys);
    syncing += std::chrono::duration<double>(Clock::now() - start).count();
    if (result != NET_SYNC_SUCCESS) {
      state.SkipWithError(packs.resultText());
      break;
    }
    state.PauseTiming();
    emptyDirectory(data);
    state.ResumeTiming();
  }
  fs::remove_all(data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacks * kPackBytes);
  if (curl > 0 && state.iterations() > 0) {
    state.counters["time/curl"] = syncing / static_cast<double>(state.iterations()) / curl;
  }
}
BENCHMARK(BM_NetSyncTwentyPacks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlTwentyPacks(benchmark::State& state) {
  if (!server().started()) {
    state.SkipWithError("the loopback server did not start");
    return;
  }
  fs::path directory = freshDirectory("quillet-bench-curl");
  for (auto _ : state) {
    if (!curlAll(directory)) {
      state.SkipWithError("curl failed");
      break;
    }
    state.PauseTiming();
    emptyDirectory(directory);
    state.ResumeTiming();
  }
  fs::remove_all(directory);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacks * kPackBytes);
}
BENCHMARK(BM_CurlTwentyPacks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
