/*
 * Checks the allocation hooks from three sides: how much an operation adds to the three transfer
 * counters, what the statistics report prints, and how the process ends on failure or at exit. The
 * counters belong to the whole process and frees never lower them, so tests compare snapshots or
 * lower bounds instead of fixed totals. Work that exhausts memory, ends the bookkeeping or calls
 * exit runs inside EXPECT_EXIT, whose child process keeps those lasting effects away from the
 * other tests.
 */
#include "libs/runtime/qo_mem.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"

namespace {

// Takes a snapshot on either side of the work and returns the growth of heapTransfer; the other
// two counters must have grown by the same amount. Anything else that allocates through the hooks
// in between would be counted as well, so the work has to be the only activity.
u64 addedToEachCounter(const std::function<void()>& work) {
  QoMemCounters before = qoMemReadCounters();
  work();
  QoMemCounters after = qoMemReadCounters();
  u64 added = after.heapTransfer - before.heapTransfer;
  EXPECT_EQ(after.nonRecycledTransfer - before.nonRecycledTransfer, added);
  EXPECT_EQ(after.osHeapTransfer - before.osHeapTransfer, added);
  return added;
}

// Keeps a block observable so that no call is optimised away.
void* volatile sink;

// Leaves far less address space than the 1 GB that the failing requests ask for.
void limitAddressSpace() {
  rlimit limit{};
  // 256u << 20 is 256 MB, a quarter of the 1u << 30 bytes requested later. The hard limit drops
  // too, so an ordinary process cannot raise it again; call this only in a death test's child.
  limit.rlim_cur = limit.rlim_max = 256u << 20;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

// Taken during static initialisation, in whatever order the linker put this file and the
// hooks' own: the hooks and counters must already work and must not be reset later.
const QoMemCounters countersAtStaticInit = [] {
  qoMemFree(qoMemAlloc(10));
  return qoMemReadCounters();
}();

}  // namespace

TEST(QoMem, StaticInitialisersAllocateThroughCountingHooks) {
  // A lower bound, since other static initialisers may have allocated before this one. The second
  // check would fail if a later initialiser set the counters back to zero.
  EXPECT_GE(countersAtStaticInit.heapTransfer, 10u);
  EXPECT_GE(qoMemReadCounters().heapTransfer, countersAtStaticInit.heapTransfer);
}

TEST(QoMem, CountersAddRequestedSizesAndFreesSubtractNothing) {
  struct Case {
    const char* name;
    std::function<void()> work;
    u64 added;
  };
  // The block of the "free" case is allocated by the lambda's capture while this table is built,
  // before the first snapshot, so only the free is measured. That also means the case can run just
  // once.
  Case cases[] = {
      {"alloc 100, realloc to 300, free",
       [] {
         void* block = qoMemAlloc(100);
         // A reallocation adds its whole new size, not the growth: 100 + 300 = 400.
         block = qoMemRealloc(block, 300, 100);
         qoMemFree(block);
       },
       400},
      {"alloc 0", [] { EXPECT_EQ(qoMemAlloc(0), nullptr); }, 0},
      {"realloc of null", [] { qoMemFree(qoMemRealloc(nullptr, 24)); }, 24},
      {"free", [block = qoMemAlloc(64)] { qoMemFree(block); }, 0},
      {"operator new and delete",
       [] {
         sink = ::operator new(48);
         ::operator delete(sink);
         sink = ::operator new[](16, std::nothrow);
         ::operator delete[](sink);
       },
       64},
      {"over-aligned new",
       [] {
         // Only the 100 requested bytes may be counted; padding spent on the 64-byte alignment
         // stays out.
         sink = ::operator new(100, std::align_val_t{64});
         EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sink) % 64, 0u);
         ::operator delete(sink, std::align_val_t{64});
       },
       100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addedToEachCounter(c.work), c.added) << c.name;
  }
}

TEST(QoMem, OperatorNewOfZeroBytesGivesUniqueBlocks) {
  // qoMemAlloc(0) gives null, but C++ requires operator new to return a distinct non-null pointer
  // even for zero bytes. Both blocks stay alive during the comparison, because a freed address
  // could be handed out again.
  void* first = ::operator new(0);
  void* second = ::operator new(0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);
  ::operator delete(first);
  ::operator delete(second);
}

TEST(QoMem, ReallocationToZeroFreesAndGivesNull) {
  void* block = qoMemAlloc(32);
  // The call has already freed the block, so a qoMemFree here would free it twice.
  EXPECT_EQ(qoMemRealloc(block, 0), nullptr);
}

// Mirrors the report's number layout, with 1 MB as 1048576 bytes: 1572864 becomes "1.50".
std::string megabytes(u64 bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%4.2f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// The stream starts in base 16 with the default float layout: the report must write in
// base 10 with its own float layout and hand the stream back as it found it.
TEST(QoMem, ReportWithoutHeapsHoldsZeroTotalsAndTheTransferCounters) {
  QoCbuf text(4096);
  text << qoHex();
  // Read after the buffer exists and directly before the dump, so that nothing in between raises
  // the totals.
  QoMemCounters counters = qoMemReadCounters();
  qoMemDumpStats(text);
  std::string expected = "Number of heaps: 0\n"
                         "Total managed memory:         0.00MB\n"
                         "Total alloc memory:           0.00MB\n"
                         "Total free memory:            0.00MB\n"
                         "Average heap usage:           0.00%\n"
                         "Average num free blocks per heap: 0.00\n"
                         "Average largest free block per heap: 0.00\n"
                         "Total heap transfer:          " + megabytes(counters.heapTransfer) + "MB\n"
                         "Total non-recycled transfer:  " + megabytes(counters.nonRecycledTransfer) + "MB\n"
                         "Total OS heap transfer:       " + megabytes(counters.osHeapTransfer) + "MB\n"
                         "Total Avg. Num readers:       0\n";
  EXPECT_EQ(text.buffer(), expected);

  // The format state moves to an empty buffer so that the probe's text stands alone: 255u prints
  // as 0xff only if base 16 survived the dump, and 1.5f shows the float layout.
  QoCbuf after;
  after << qoHex();
  after.setFormatState(text.formatState());
  after << 255u << 1.5f;
  EXPECT_STREQ(after.buffer(), "0xff  1.50");
}

TEST(QoMemDeathTest, FailedAllocationsEndTheProgramWithTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator aborts with its own report when the limited "
                  "address space runs out, instead of returning null to the hooks";
#endif
  struct Case {
    const char* name;
    void (*work)();
  };
  Case cases[] = {
      {"allocation", [] { sink = qoMemAlloc(1u << 30); }},
      {"reallocation", [] { sink = qoMemRealloc(qoMemAlloc(16), 1u << 30); }},
      {"operator new", [] { sink = ::operator new(1u << 30); }},
  };
  for (const Case& c : cases) {
    // Each case gets its own child, so one lowered limit does not reach the next. The message must
    // name 1u << 30 = 1073741824 bytes, and the ^ and $ allow no other output on stderr.
    EXPECT_EXIT(
        {
          limitAddressSpace();
          c.work();
        },
        testing::ExitedWithCode(255),
        "^Error allocating 1073741824 bytes from os: Cannot allocate memory\n$")
        << c.name;
  }
}

// On this 64-bit platform a size_t request is never cut to the hooks' 32 bits.
TEST(QoMemDeathTest, OperatorNewBeyondThirtyTwoBitsIsFatal) {
  // Cut to 32 bits this request would become 0 and succeed; the full 4294967296 in the message
  // shows that the size arrived whole.
  EXPECT_EXIT(sink = ::operator new(std::size_t{1} << 32), testing::ExitedWithCode(255),
              "^Error allocating 4294967296 bytes from os: Cannot allocate memory\n$");
}

TEST(QoMemDeathTest, ExitWarnsOnceWhenLockUsersRemain) {
  // Matched as a regular expression, hence the escaped parentheses. The 1 is the single reference
  // that each child below leaves behind.
  const char* warning =
      "^In ~QoMemGlobals, and QoMutex still has a ref count \\(1\\)\n"
      "Threads may still be active. Crash likely.\n$";
  EXPECT_EXIT(
      {
        qoMutexAddRef();
        std::exit(0);
      },
      testing::ExitedWithCode(0), warning);
  // Ending the bookkeeping by hand, twice, and then exiting must still warn once: a second copy of
  // the text would not fit the anchored pattern.
  EXPECT_EXIT(
      {
        qoMutexAddRef();
        qoMemEndBookkeeping();
        qoMemEndBookkeeping();
        std::exit(0);
      },
      testing::ExitedWithCode(0), warning);
  EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "^$");
}

// Destructors that run after the bookkeeping has ended still allocate and free; nothing
// is counted any more.
TEST(QoMemDeathTest, HooksKeepWorkingUncountedAfterTheBookkeepingEnds) {
  EXPECT_EXIT(
      {
        qoMemEndBookkeeping();
        u64 added = addedToEachCounter([] {
          char* text = static_cast<char*>(qoMemAlloc(100));
          // Writing the last byte of each block checks that the full size is usable, and reading
          // text[99] after the move uses content that the reallocation has to keep.
          text[99] = 'x';
          text = static_cast<char*>(qoMemRealloc(text, 300));
          text[299] = text[99];
          qoMemFree(text);
          sink = ::operator new(40);
          ::operator delete(sink);
        });
        std::exit(added == 0 && qoMemAlloc(0) == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}
