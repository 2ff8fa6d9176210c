#include "server/wbs_perf.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "server/wbs_transaction.h"

namespace {

const QoSymbol kPoint(WbsPerf::kTotalRequest);

// A transaction answered by handler type (null: none) for host (null: no Host).
struct Answered {
  WbsHttpTransaction tx;
  Answered(const char* type, const char* host) {
    tx.reset();
    if (type)
      tx.response()->handler = QoSymbol(type);
    tx.request()->setHost(host);
  }
};

TEST(WbsPerf, FoldTable) {
  // Each row: the times recorded since the last fold, then the fold's span, and the
  // figure the fold leaves.
  struct Row {
    std::vector<double> times;
    double span;
    double average;
    u32 denominator;
    double elapsed;
    double rate;
  };
  const Row rows[] = {
      {{100, 200, 300}, 1e6, 200, 3, 1e6, 3},                      // builds up from nothing
      {{}, 1e6, 200, 3, 2e6, 1.5},                                 // an empty fold keeps the figure
      {std::vector<double>(7, 200), 1e6, 200, 10, 3e6, 10 / 3.0},  // reaches steady
      {{50, 50, 50, 50}, 2e6, 50, 4, 2e6, 2},                      // then each interval alone
  };
  WbsPerf perf;
  Answered answered("Std-File", nullptr);
  for (const Row& row : rows) {
    for (double time : row.times)
      perf.record(kPoint, time, &answered.tx);
    perf.fold(row.span);
    WbsPerfRecord figure = perf.overall(kPoint);
    EXPECT_DOUBLE_EQ(figure.average, row.average);
    EXPECT_EQ(figure.denominator, row.denominator);
    EXPECT_DOUBLE_EQ(figure.elapsed, row.elapsed);
    EXPECT_DOUBLE_EQ(figure.rate, row.rate);
    EXPECT_EQ(figure.count, 0u);
  }
  EXPECT_EQ(perf.handlerRecord(kPoint, QoSymbol("Std-File")).denominator, 4u);
}

TEST(WbsPerf, EmptyFigureStaysZero) {
  WbsPerfRecord record;
  record.fold(1e6);
  EXPECT_EQ(record.average, 0);
  EXPECT_EQ(record.rate, 0);
  EXPECT_EQ(record.elapsed, 1e6);
}

TEST(WbsPerf, HostsCountUnderConfiguredNamesOnly) {
  WbsPerf perf;
  perf.addHost(QoSymbol("www.example.org"));
  Answered known("Std-File", "www.example.org");
  Answered missing("Std-File", nullptr);
  Answered unknown1("Std-File", "attacker-1.invalid");
  Answered unknown2("Std-File", "attacker-2.invalid");
  perf.record(kPoint, 10, &known.tx);
  perf.record(kPoint, 10, &missing.tx);
  perf.record(kPoint, 10, &unknown1.tx);
  perf.record(kPoint, 10, &unknown2.tx);
  EXPECT_EQ(perf.hostRecord(kPoint, QoSymbol("www.example.org")).count, 1u);
  EXPECT_EQ(perf.hostRecord(kPoint, QoSymbol(WbsPerf::kNoHost)).count, 1u);
  EXPECT_EQ(perf.hostRecord(kPoint, QoSymbol(WbsPerf::kOtherHost)).count, 2u);
  EXPECT_EQ(perf.hostRecord(kPoint, QoSymbol("attacker-1.invalid")).count, 0u);
}

TEST(WbsPerf, DroppedSampleStillCounts) {
  WbsPerf perf;
  Answered answered(nullptr, "h");
  qoMutexAddRef();  // locking in use, as once the server's threads run
  ASSERT_TRUE(perf.statisticsLock().tryLock());
  perf.record(kPoint, 100, &answered.tx);
  perf.statisticsLock().unlock();
  EXPECT_EQ(perf.recordsSinceFold(), 1u);
  EXPECT_EQ(perf.overall(kPoint).count, 0u);
  perf.record(kPoint, 100, &answered.tx);
  EXPECT_EQ(perf.recordsSinceFold(), 2u);
  EXPECT_EQ(perf.overall(kPoint).count, 1u);
  qoMutexRelease();
}

TEST(WbsPerf, Dump) {
  WbsPerf perf;
  Answered answered(nullptr, nullptr);
  perf.record(kPoint, 1500, &answered.tx);
  perf.fold(1e6);
  QoCbuf out;
  out << perf;
  // The stream indents by three blanks and pads the keys' figures to column 30 from the
  // indentation.
  const std::string figure =
      "Avg. Lat.: 1.5000 msec, Avg Denom: 1, Requests: 1/s, "
      "ElapsedTime: 1000.0000 msec\n";
  EXPECT_EQ(std::string(out.buffer()),
            "WbsPerf:\n"
            "   \n"
            "   Total Request\n"
            "      " +
                figure +
                "      \n"
                "      Per Handler:\n"
                "         " +
                std::string(30, ' ') + figure +
                "      \n"
                "      Per Host:\n"
                "         **none**" +
                std::string(22, ' ') + figure +
                "      \n"
                "      \n");
}

TEST(WbsPerf, WorkersRecordWhileFoldsAndDumpsRun) {
  WbsPerf perf;
  perf.addHost(QoSymbol("h"));
  qoMutexAddRef();
  constexpr u32 kWorkers = 4;
  constexpr u32 kRecordsEach = 2000;
  std::vector<std::thread> workers;
  for (u32 w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&perf] {
      Answered answered("Std-File", "h");
      for (u32 i = 0; i < kRecordsEach; ++i)
        perf.record(kPoint, 10, &answered.tx);
    });
  }
  for (u32 i = 0; i < 50; ++i) {
    perf.fold(1000);
    QoCbuf out;
    out << perf;
  }
  for (std::thread& worker : workers)
    worker.join();
  qoMutexRelease();
  // Whatever was dropped, nothing was counted twice.
  perf.fold(1000);
  WbsPerfRecord figure = perf.hostRecord(kPoint, QoSymbol("h"));
  EXPECT_LE(figure.denominator, kWorkers * kRecordsEach);
}

TEST(WbsPerf, SamplerStartsAndStops) {
  WbsPerf perf;
  ASSERT_TRUE(perf.start());
  perf.stop();
  perf.stop();  // a second stop does nothing
}

}  // namespace
