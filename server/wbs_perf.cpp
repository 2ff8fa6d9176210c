#include "server/wbs_perf.h"

#include <strings.h>

#include <memory>

#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qo_timer.h"
#include "server/wbs_transaction.h"

void WbsPerfRecord::fold(double span) {
  if (count == 0) {
    if (denominator == 0)
      average = 0;
    elapsed += span;
  } else if (denominator < kSteadyDenominator) {
    u32 total = denominator + count;
    average = (average * denominator + sum) / total;
    elapsed += span;
    denominator = total;
  } else {
    average = sum / count;
    elapsed = span;
    denominator = count;
  }
  rate = elapsed > 0 ? denominator / elapsed * 1000000.0 : 0;
  sum = 0;
  count = 0;
}

WbsPerfPoint::WbsPerfPoint() {
  // Room for the usual number of handler types and hosts from the start.
  perHandler.resize(kInitialKeys);
  perHandler.clear();
  perHost.resize(kInitialKeys);
  perHost.clear();
}

WbsPerfRecord& WbsPerfPoint::recordOf(QoVector<WbsPerfKeyedRecord>& records, QoSymbol key) {
  for (u32 i = 0; i < records.count(); ++i) {
    if (records[i].key == key)
      return records[i].record;
  }
  WbsPerfKeyedRecord added;
  added.key = key;
  return records[records.push_back(added)].record;
}

void WbsPerfPoint::fold(double elapsed) {
  overall.fold(elapsed);
  for (u32 i = 0; i < perHandler.count(); ++i)
    perHandler[i].record.fold(elapsed);
  for (u32 i = 0; i < perHost.count(); ++i)
    perHost[i].record.fold(elapsed);
}

WbsPerf::WbsPerf() : mLock() {}

WbsPerf::~WbsPerf() { stop(); }

void WbsPerf::addHost(QoSymbol name) {
  QoLockScope scope(mLock);
  mHosts.push_back(name);
}

bool WbsPerf::start() {
  if (mSampler.isValid())
    return true;
  mStop.store(false);
  return mSampler.start(&WbsPerf::samplerMain, this);
}

void WbsPerf::stop() {
  if (!mSampler.isValid())
    return;
  mStop.store(true);
  mSampler.join();
}

u32 WbsPerf::samplerMain(void* argument) {
  static_cast<WbsPerf*>(argument)->runSampler();
  return 0;
}

void WbsPerf::runSampler() {
  // The span behind the next fold is measured, not counted in ticks, so that a slow
  // tick still gives true rates.
  QoTimer span;
  u32 ticks = 0;
  for (;;) {
    qoSleepUsec(kTickMicroseconds);
    if (mStop.load())
      return;
    ++ticks;
    span.accumulate();
    if (recordsSinceFold() > kFoldRecords || ticks > kFoldTicks) {
      fold(span.microseconds());
      span.reset();
      ticks = 0;
    }
  }
}

void WbsPerf::fold(double elapsed) {
  QoLockScope scope(mLock);
  for (u32 i = 0; i < mPoints.count(); ++i)
    mPoints[i]->fold(elapsed);
  mRecords.store(0, std::memory_order_relaxed);
}

WbsPerfPoint& WbsPerf::pointOf(QoSymbol name) {
  for (u32 i = 0; i < mPoints.count(); ++i) {
    if (mPoints[i]->name == name)
      return *mPoints[i];
  }
  auto point = std::make_unique<WbsPerfPoint>();
  point->name = name;
  return *mPoints[mPoints.push_back(std::move(point))];
}

const WbsPerfPoint* WbsPerf::findPoint(QoSymbol name) const {
  for (u32 i = 0; i < mPoints.count(); ++i) {
    if (mPoints[i]->name == name)
      return mPoints[i];
  }
  return nullptr;
}

QoSymbol WbsPerf::hostKey(const char* host) const {
  if (!host || !*host)
    return QoSymbol(kNoHost);
  for (u32 i = 0; i < mHosts.count(); ++i) {
    if (strcasecmp(mHosts[i].text(), host) == 0)
      return mHosts[i];
  }
  return QoSymbol(kOtherHost);
}

void WbsPerf::record(QoSymbol point, double microseconds, WbsTransaction* tx) {
  bool taken = false;
  if (!qoTryLockIfUsed(mLock, taken)) {
    mRecords.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  WbsPerfPoint& found = pointOf(point);
  QoSymbol type = tx->response()->handlerType();
  // A request that no handler answered counts under the empty type.
  if (type.id() == 0)
    type = QoSymbol(u32{1});
  WbsPerfRecord* records[] = {
      &found.overall,
      &found.recordOf(found.perHandler, type),
      &found.recordOf(found.perHost, hostKey(tx->request()->effectiveHost())),
  };
  for (WbsPerfRecord* record : records) {
    record->sum += microseconds;
    ++record->count;
  }
  mRecords.fetch_add(1, std::memory_order_relaxed);
  qoUnlockIfTaken(mLock, taken);
}

WbsPerfRecord WbsPerf::overall(QoSymbol point) const {
  QoLockScope scope(mLock);
  const WbsPerfPoint* found = findPoint(point);
  return found ? found->overall : WbsPerfRecord();
}

namespace {

WbsPerfRecord findRecord(const QoVector<WbsPerfKeyedRecord>& records, QoSymbol key) {
  for (u32 i = 0; i < records.count(); ++i) {
    if (records[i].key == key)
      return records[i].record;
  }
  return WbsPerfRecord();
}

void writeRecord(QoStream& stream, const WbsPerfRecord& record) {
  stream << "Avg. Lat.: " << qoFormatMicroseconds(record.average) << ", Avg Denom: " << record.denominator
         << ", Requests: " << record.rate << "/s, ElapsedTime: " << qoFormatMicroseconds(record.elapsed)
         << "\n";
}

void writeKeyed(QoStream& stream, const char* title, const QoVector<WbsPerfKeyedRecord>& records) {
  stream << title << qoIndent();
  for (u32 i = 0; i < records.count(); ++i) {
    stream << records[i].key.text() << qoPadTo(WbsPerf::kKeyColumn);
    writeRecord(stream, records[i].record);
  }
  stream << qoUnindent();
}

}  // namespace

WbsPerfRecord WbsPerf::handlerRecord(QoSymbol point, QoSymbol type) const {
  QoLockScope scope(mLock);
  const WbsPerfPoint* found = findPoint(point);
  return found ? findRecord(found->perHandler, type) : WbsPerfRecord();
}

WbsPerfRecord WbsPerf::hostRecord(QoSymbol point, QoSymbol host) const {
  QoLockScope scope(mLock);
  const WbsPerfPoint* found = findPoint(point);
  return found ? findRecord(found->perHost, host) : WbsPerfRecord();
}

QoStream& operator<<(QoStream& stream, const WbsPerf& perf) {
  QoLockScope scope(perf.mLock);
  stream << "WbsPerf:\n" << qoIndent() << "\n";
  for (u32 i = 0; i < perf.mPoints.count(); ++i) {
    const WbsPerfPoint& point = *perf.mPoints[i];
    stream << point.name.text() << "\n" << qoIndent();
    writeRecord(stream, point.overall);
    writeKeyed(stream, "\nPer Handler:\n", point.perHandler);
    writeKeyed(stream, "\nPer Host:\n", point.perHost);
    stream << "\n"
           << "\n"
           << qoUnindent();
  }
  return stream << qoUnindent();
}
