// WbsPerf: rolling request-time statistics of the server. The request road records one
// elapsed time per request at a named timing point ("Total Request", "Handle Request");
// each point keeps an overall figure and one per handler type and per host. A sampler
// thread folds the raw sums into averages and request rates every so often, and the
// dump prints them for the status pages.
//
//   WbsPerf perf;
//   perf.addHost(QoSymbol("www.example.org"));          // each configured host name
//   perf.start();
//   perf.record(WbsPerf::kTotalRequest, microseconds, tx);   // from any worker
//   qoErr << perf;
//   perf.stop();
//
// Recording never holds up a request: it tries the lock once and drops the sample when
// a fold or a dump holds it (the sample still counts towards the next fold). Hosts are
// counted under their configured names only: a Host text the configuration does not
// name counts under "**other**" and a request without one under "**none**", so clients
// cannot grow the statistics, and no client text reaches the status page through them.
//
// Threads: record from any thread; addHost before start; dump from any thread.
#pragma once

#include <atomic>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_thread.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;
class WbsTransaction;

// One figure: raw sums since the last fold, and what the last fold made of them.
struct WbsPerfRecord {
  // A figure builds up over folds until this many requests stand behind it; from then
  // on each fold reports its own interval.
  static constexpr u32 kSteadyDenominator = 10;

  // Folds the sums over a span of elapsed microseconds into the figure.
  void fold(double elapsed);

  double sum = 0;
  u32 count = 0;
  double average = 0;
  u32 denominator = 0;
  double rate = 0;
  double elapsed = 0;
};

// A figure under its key (a handler type or a host name).
struct WbsPerfKeyedRecord {
  QoSymbol key;
  WbsPerfRecord record;
};

struct WbsPerfPoint {
  static constexpr u32 kInitialKeys = 32;

  WbsPerfPoint();
  // The record of key, created with zeros at its first use.
  WbsPerfRecord& recordOf(QoVector<WbsPerfKeyedRecord>& records, QoSymbol key);
  void fold(double elapsed);

  QoSymbol name;
  QoVector<WbsPerfKeyedRecord> perHandler;
  QoVector<WbsPerfKeyedRecord> perHost;
  WbsPerfRecord overall;
};

class WbsPerf {
 public:
  static constexpr const char* kTotalRequest = "Total Request";
  static constexpr const char* kHandleRequest = "Handle Request";
  static constexpr const char* kNoHost = "**none**";
  static constexpr const char* kOtherHost = "**other**";
  // The sampler's tick, and when it folds: after more than kFoldRecords records or more
  // than kFoldTicks ticks (ten seconds).
  static constexpr u32 kTickMicroseconds = 100000;
  static constexpr u32 kFoldRecords = 1000;
  static constexpr u32 kFoldTicks = 100;
  // The column of a handler's or host's figure in the dump.
  static constexpr u16 kKeyColumn = 30;

  // Empty statistics, sampler not running.
  WbsPerf();
  // Stops the sampler when it still runs.
  ~WbsPerf();
  WbsPerf(const WbsPerf&) = delete;
  WbsPerf& operator=(const WbsPerf&) = delete;

  // A host name whose requests count under it (compared without letter case).
  void addHost(QoSymbol name);
  // Starts the sampler thread; false when it could not start.
  bool start();
  // Asks the sampler to end and waits for it (at most one tick).
  void stop();

  // Records one request's time at point (created at its first record), under the type
  // of the handler that answered and the request's host.
  void record(QoSymbol point, double microseconds, WbsTransaction* tx);
  // Folds every figure over elapsed microseconds, under the lock, and starts the record
  // count again. The sampler calls it; tests call it with spans of their choosing.
  void fold(double elapsed);

  // Copies of one point's figures (all zeros when the point or key has none).
  WbsPerfRecord overall(QoSymbol point) const;
  WbsPerfRecord handlerRecord(QoSymbol point, QoSymbol type) const;
  WbsPerfRecord hostRecord(QoSymbol point, QoSymbol host) const;
  // Records since the last fold, dropped ones included.
  u32 recordsSinceFold() const { return mRecords.load(std::memory_order_relaxed); }
  // The lock of the figures, which dumps hold while they write.
  QoMutex& statisticsLock() { return mLock; }

  friend QoStream& operator<<(QoStream& stream, const WbsPerf& perf);

 private:
  static u32 samplerMain(void* argument);
  void runSampler();
  WbsPerfPoint& pointOf(QoSymbol name);
  const WbsPerfPoint* findPoint(QoSymbol name) const;
  // The host name a request counts under.
  QoSymbol hostKey(const char* host) const;

  mutable QoMutex mLock;
  QoThread mSampler;
  std::atomic<bool> mStop{false};
  // Raised without the lock when a sample is dropped, so atomic.
  std::atomic<u32> mRecords{0};
  QoOwnedVector<WbsPerfPoint> mPoints;
  QoVector<QoSymbol> mHosts;
};

// "WbsPerf:" and, per point, its overall line and its lines per handler and per host.
QoStream& operator<<(QoStream& stream, const WbsPerf& perf);
