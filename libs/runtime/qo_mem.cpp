#include "libs/runtime/qo_mem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <unistd.h>

#include "libs/platform/qop_error.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_stream.h"

namespace {

void* plainAlloc(u32 size);
void* countingAlloc(u32 size);
void* firstUseAlloc(u32 size);

void plainFree(void* block) {
  std::free(block);
}

// The allocator's bookkeeping. It lives in static storage, so its own storage is never
// counted, and it is trivially destructible, so the counters stay readable after the
// bookkeeping has ended at exit. The pooled allocator that could stand behind it (heaps,
// recyclers, their locks) is never switched on and is not built.
class QoMemGlobals {
 public:
  // Adds size to the three counters. A relaxed load and store each rather than an atomic
  // increment: the allocation path takes no lock, and a lost update under contention
  // only blurs a statistic.
  void count(u64 size) {
    add(mHeapTransfer, size);
    add(mNonRecycledTransfer, size);
    add(mOsHeapTransfer, size);
  }

  QoMemCounters read() const {
    return {mHeapTransfer.load(std::memory_order_relaxed),
            mNonRecycledTransfer.load(std::memory_order_relaxed),
            mOsHeapTransfer.load(std::memory_order_relaxed)};
  }

  // True for the first call only.
  bool beginEnd() { return !mEnded.exchange(true); }
  bool ended() const { return mEnded.load(); }

 private:
  static void add(std::atomic<u64>& counter, u64 size) {
    counter.store(counter.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
  }

  std::atomic<u64> mHeapTransfer{0};
  std::atomic<u64> mNonRecycledTransfer{0};
  std::atomic<u64> mOsHeapTransfer{0};
  std::atomic<bool> mEnded{false};
};

constinit QoMemGlobals memGlobals;

void endAtExit() {
  qoMemEndBookkeeping();
}

// The first allocation of the process builds the bookkeeping, once. While it is being
// built the hook allocates plainly, so nothing that the building allocates comes back
// here. This runs during static initialisation, before any second thread exists.
void buildBookkeeping() {
  qoMemAlloc.store(plainAlloc);
  std::atexit(endAtExit);
  if (!memGlobals.ended()) {
    qoMemAlloc.store(countingAlloc);
  }
}

void ensureBookkeeping() {
  static const bool built = (buildBookkeeping(), true);
  (void)built;
}

bool counting() {
  if (qoMemAlloc.load(std::memory_order_relaxed) == firstUseAlloc) {
    ensureBookkeeping();
  }
  return qoMemAlloc.load(std::memory_order_relaxed) == countingAlloc;
}

void* mallocOrFail(u32 size) {
  void* block = std::malloc(size);
  if (block == nullptr) {
    qoMemAllocFailed(size, errno);
  }
  return block;
}

void* plainAlloc(u32 size) {
  return size == 0 ? nullptr : mallocOrFail(size);
}

void* countingAlloc(u32 size) {
  if (size == 0) {
    return nullptr;
  }
  memGlobals.count(size);
  return mallocOrFail(size);
}

void* firstUseAlloc(u32 size) {
  ensureBookkeeping();
  return qoMemAlloc(size);
}

// operator new must return a unique block for 0 bytes, and its size_t request must not
// be cut to 32 bits (that would under-allocate): sizes beyond the range are fatal.
void* newBlock(std::size_t size) {
  if (size > QO_NONE) {
    qoMemAllocFailed(size, ENOMEM);
  }
  return qoMemAlloc(size == 0 ? 1u : static_cast<u32>(size));
}

// Over-aligned objects come from the runtime's aligned allocation (which free returns),
// counted like every other allocation.
void* newAlignedBlock(std::size_t size, std::align_val_t alignment) {
  std::size_t align = static_cast<std::size_t>(alignment);
  std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) & ~(align - 1);
  if (size > QO_NONE || rounded > QO_NONE) {
    qoMemAllocFailed(size, ENOMEM);
  }
  if (counting()) {
    memGlobals.count(size);
  }
  void* block = std::aligned_alloc(align, rounded);
  if (block == nullptr) {
    qoMemAllocFailed(size, errno);
  }
  return block;
}

}  // namespace

constinit std::atomic<QoMemAllocFn> qoMemAlloc{firstUseAlloc};
constinit std::atomic<QoMemFreeFn> qoMemFree{plainFree};

void* qoMemRealloc(void* block, u32 newSize, u32) {
  if (newSize == 0) {
    qoMemFree(block);
    return nullptr;
  }
  if (counting()) {
    memGlobals.count(newSize);
  }
  void* grown = std::realloc(block, newSize);
  if (grown == nullptr) {
    qoMemAllocFailed(newSize, errno);
  }
  return grown;
}

void qoMemAllocFailed(u64 size, int error) {
  std::fprintf(stderr, "Error allocating %llu bytes from os: %s\n",
               static_cast<unsigned long long>(size), qopErrorText(error));
  // exit runs the static destructors, which may allocate again and fail; a second
  // failure must not call exit again.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    _exit(255);
  }
  std::exit(-1);
}

u32 qoMemRecycleGet(void** out, u32, u32) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return 0;
}

bool qoMemRecyclePut(void*, u32, u32) {
  return false;
}

QoMemCounters qoMemReadCounters() {
  return memGlobals.read();
}

void qoMemEndBookkeeping() {
  if (!memGlobals.beginEnd()) {
    return;
  }
  u32 users = qoMutexRefCount.load();
  if (users != 0) {
    std::fprintf(stderr,
                 "In ~QoMemGlobals, and QoMutex still has a ref count (%d)\n"
                 "Threads may still be active. Crash likely.\n",
                 static_cast<int>(users));
  }
  qoMemAlloc.store(plainAlloc);
  qoMemFree.store(plainFree);
}

namespace {

// The report's values start at this column, after their labels.
constexpr u32 kReportValueColumn = 30;

void writeReportLine(QoStream& stream, const char* label, float value, const char* end) {
  stream << label << qoPadTo(kReportValueColumn) << value << end;
}

float megabytes(u64 bytes) {
  return static_cast<float>(static_cast<double>(bytes) / 1048576.0);
}

}  // namespace

// No heap or recycler is ever created, so the per-recycler and per-heap lines never
// appear and every heap total and average is 0.
void qoMemDumpStats(QoStream& stream) {
  QoMemCounters counters = qoMemReadCounters();
  stream.lock();
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << qoFloatFormat(4, 2) << qoDec();
  stream << "Number of heaps: " << u32{0} << "\n";
  writeReportLine(stream, "Total managed memory: ", 0.0f, "MB\n");
  writeReportLine(stream, "Total alloc memory: ", 0.0f, "MB\n");
  writeReportLine(stream, "Total free memory: ", 0.0f, "MB\n");
  writeReportLine(stream, "Average heap usage: ", 0.0f, "%\n");
  writeReportLine(stream, "Average num free blocks per heap: ", 0.0f, "\n");
  writeReportLine(stream, "Average largest free block per heap: ", 0.0f, "\n");
  writeReportLine(stream, "Total heap transfer: ", megabytes(counters.heapTransfer), "MB\n");
  writeReportLine(stream, "Total non-recycled transfer: ", megabytes(counters.nonRecycledTransfer),
                  "MB\n");
  writeReportLine(stream, "Total OS heap transfer: ", megabytes(counters.osHeapTransfer), "MB\n");
  stream << "Total Avg. Num readers: " << qoPadTo(kReportValueColumn) << 0.0 << "\n";
  stream << qoRestoreFormat(saved);
  stream.unlock();
}

void* operator new(std::size_t size) {
  return newBlock(size);
}

void* operator new[](std::size_t size) {
  return newBlock(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return newBlock(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return newBlock(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return newAlignedBlock(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  return newAlignedBlock(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return newAlignedBlock(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return newAlignedBlock(size, alignment);
}

void operator delete(void* block) noexcept {
  qoMemFree(block);
}

void operator delete[](void* block) noexcept {
  qoMemFree(block);
}

void operator delete(void* block, std::size_t) noexcept {
  qoMemFree(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  qoMemFree(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  qoMemFree(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
  qoMemFree(block);
}

void operator delete(void* block, std::align_val_t) noexcept {
  qoMemFree(block);
}

void operator delete[](void* block, std::align_val_t) noexcept {
  qoMemFree(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  qoMemFree(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  qoMemFree(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  qoMemFree(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  qoMemFree(block);
}
