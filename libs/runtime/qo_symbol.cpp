#include "libs/runtime/qo_symbol.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"

QoMutex QoSymbolMutex("QoSymbolMutex");
// Constant-initialised to null, so no static initialiser can overwrite a table that an earlier one
// has built.
QoSymbolTable* qoSymbolTablePtr = nullptr;

namespace {

constexpr char kInvalidText[] = "*** INVALID SYMBOL ***";
// Joined texts below this size are built on the stack.
constexpr u32 kPairBufferSize = 2048;

u32 measured(const char* text, i32 length) {
  return length < 0 ? static_cast<u32>(std::strlen(text)) : static_cast<u32>(length);
}

}  // namespace

QoSymbolTable::QoSymbolTable() : QoTextHash<2048>(256), mPublished(0) {
  for (std::atomic<Entry*>& segment : mSegments) {
    segment.store(nullptr, std::memory_order_relaxed);
  }
  // The first segment is made now, so that interning the first 1024 texts allocates
  // nothing but their text blocks.
  mSegments[0].store(static_cast<Entry*>(qoMemAlloc(sizeof(Entry) << kFirstSegmentBits)),
                     std::memory_order_relaxed);
  // These two calls come first and in this order: they fix ids 0 and 1, and intern returns 1 for
  // an empty text without looking it up.
  internExact(kInvalidText, sizeof kInvalidText - 1);
  internExact("", 0);
}

QoSymbolTable::~QoSymbolTable() {
  for (std::atomic<Entry*>& segment : mSegments) {
    qoMemFree(segment.load(std::memory_order_relaxed));
  }
}

// Writes the entry of a new id, then raises the published count with release order:
// a reader that sees the count also sees the entry and the text behind it.
void QoSymbolTable::publish(u32 id) {
  // Adding 1024 makes the top bit select the segment: id 3000 gives slot 4024, top bit 11, so
  // segment 1 and index 4024 - 2048 = 1976. The sum needs 64 bits, since the highest ids would
  // overflow 32.
  u64 slot = static_cast<u64>(id) + (1u << kFirstSegmentBits);
  u32 segment = static_cast<u32>(std::bit_width(slot)) - 1 - kFirstSegmentBits;
  Entry* entries = mSegments[segment].load(std::memory_order_relaxed);
  if (entries == nullptr) {
    entries = static_cast<Entry*>(qoMemAlloc(static_cast<u32>(sizeof(Entry) << (kFirstSegmentBits + segment))));
    mSegments[segment].store(entries, std::memory_order_release);
  }
  entries[slot - (u64{1} << (kFirstSegmentBits + segment))] =
      Entry{QoTextHash<2048>::text(id), QoTextHash<2048>::length(id)};
  mPublished.store(id + 1, std::memory_order_release);
}

u32 QoSymbolTable::internExact(const char* text, u32 length) {
  return internUnderLock(text, length);
}

u32 QoSymbolTable::internPair(const char* a, const char* b, i32 lengthA, i32 lengthB) {
  u32 sizeA = a == nullptr ? 0 : measured(a, lengthA);
  u32 sizeB = b == nullptr ? 0 : measured(b, lengthB);
  u64 total = static_cast<u64>(sizeA) + sizeB;
  // Past this test one size is above 0, so b[0] below is read only when b has bytes.
  if (total == 0) {
    return 1;
  }
  // As for a single text, a joined text that starts with NUL is the empty text.
  if ((sizeA > 0 ? a[0] : b[0]) == '\0') {
    return 1;
  }
  if (total > 0xFFFFFFFFull) {
    qoMemAllocFailed(total, ENOMEM);
  }
  char local[kPairBufferSize];
  char* joined = total < kPairBufferSize ? local : static_cast<char*>(qoMemAlloc(static_cast<u32>(total)));
  if (sizeA > 0) {
    std::memcpy(joined, a, sizeA);
  }
  if (sizeB > 0) {
    std::memcpy(joined + sizeA, b, sizeB);
  }
  // The table copies a new text, so the buffer can be freed right after.
  u32 id = internExact(joined, static_cast<u32>(total));
  if (joined != local) {
    qoMemFree(joined);
  }
  return id;
}

const QoSymbolTable::Entry* QoSymbolTable::entry(u32 id) const {
  // This test comes before the directory is read, because the segment of an unpublished id may
  // still be null.
  if (id >= mPublished.load(std::memory_order_acquire)) {
    return nullptr;
  }
  u64 slot = static_cast<u64>(id) + (1u << kFirstSegmentBits);
  u32 segment = static_cast<u32>(std::bit_width(slot)) - 1 - kFirstSegmentBits;
  const Entry* entries = mSegments[segment].load(std::memory_order_acquire);
  return &entries[slot - (u64{1} << (kFirstSegmentBits + segment))];
}

u32 QoSymbolTable::find(const char* text, u32 length) const {
  if (length == 0 || text[0] == '\0') {
    return 1;
  }
  QoLockScope scope(QoSymbolMutex);
  u32 id = QoTextHash<2048>::find(text, length);
  return id == QO_NONE ? 0 : id;
}

const char* QoSymbolTable::text(u32 id) const {
  const Entry* found = entry(id);
  return found == nullptr ? "" : found->text;
}

u32 QoSymbolTable::length(u32 id) const {
  const Entry* found = entry(id);
  return found == nullptr ? 0 : found->length;
}

u32 QoSymbolTable::count() const {
  return mPublished.load(std::memory_order_acquire);
}

// Pointers obtained from text() dangle afterwards. The segments stay allocated for reuse, and ids
// 0 and 1 must be put back through internExact before intern's fixed 1 means the empty text again.
void QoSymbolTable::clear() {
  QoLockScope scope(QoSymbolMutex);
  mPublished.store(0, std::memory_order_release);
  QoTextHash<2048>::clear();
}

namespace {

void resetSymbolMutex() {
  QoSymbolMutex.reset();
}

// Set once the table is built, so that the constructor of a symbol, on every lookup,
// tests one flag instead of calling through the magic static's guard.
std::atomic<bool> symbolTableBuilt{false};

}  // namespace

void qoSymbolTableInit() {
  // A magic static: the first use may come from any static initialiser or thread. The
  // table is never destroyed, so static destructors that run after this point still
  // read their symbols; only the lock is reset at exit.
  static QoSymbolTable* const table = [] {
    qoSymbolTablePtr = new QoSymbolTable;
    std::atexit(resetSymbolMutex);
    symbolTableBuilt.store(true, std::memory_order_release);
    return qoSymbolTablePtr;
  }();
  (void)table;
}

QoSymbol::QoSymbol(const char* text, int length) {
  if (!symbolTableBuilt.load(std::memory_order_acquire)) {
    qoSymbolTableInit();
  }
  mId = qoSymbolTablePtr->intern(text, length);
}

// Default construction does not touch the table, so this call may be the one that builds it.
const char* QoSymbol::text() const {
  qoSymbolTableInit();
  return qoSymbolTablePtr->text(mId);
}

u32 QoSymbol::length() const {
  qoSymbolTableInit();
  return qoSymbolTablePtr->length(mId);
}

QoSymbol qoSymbolFind(const char* text, u32 length) {
  qoSymbolTableInit();
  return QoSymbol(qoSymbolTablePtr->find(text, length));
}

QoSymbol operator+(QoSymbol a, QoSymbol b) {
  // With b tested first, unset + empty stays unset, while empty + unset stays empty.
  if (b.isEmpty()) {
    return a;
  }
  if (a.isEmpty()) {
    return b;
  }
  qoSymbolTableInit();
  return QoSymbol(qoSymbolTablePtr->internPair(a.text(), b.text(), static_cast<i32>(a.length()),
                                               static_cast<i32>(b.length())));
}

QoSymbol operator+(QoSymbol a, const char* text) {
  return a + QoSymbol(text);
}

QoStream& operator<<(QoStream& stream, QoSymbol symbol) {
  return stream << symbol.text();
}

QoStream& operator<<(QoStream& stream, const QoSymbolTable& table) {
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << qoBase(10);
  // Read once, so symbols interned during the dump are left out.
  u32 count = table.count();
  stream << "QoSymbolTable(" << count << "): " << qoIndent() << "\n";
  for (u32 id = 0; id < count; ++id) {
    stream << id << ": \"" << table.text(id) << "\"\n";
  }
  return stream << qoRestoreFormat(saved) << "\n";
}

int qoSymbolCompareText(QoSymbol a, QoSymbol b) {
  if (a == b) {
    return 0;
  }
  u32 lengthA = a.length();
  u32 lengthB = b.length();
  // Only the common length is compared: "ab" and "abc" tie here, and the shorter then sorts first.
  // The hash trees order by length first, so their order cannot replace this one.
  int order = std::memcmp(a.text(), b.text(), std::min(lengthA, lengthB));
  if (order == 0) {
    order = lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
  }
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void qoSymbolSortByText(QoVector<QoSymbol>& symbols) {
  std::sort(symbols.begin(), symbols.end(),
            [](QoSymbol a, QoSymbol b) { return qoSymbolCompareText(a, b) < 0; });
}

// The candidates are low up to but excluding high. With 5 elements the first probe is 2; if that
// sorts before symbol, the next is 3 + (5 - 3) / 2 = 4. Among duplicates, the index may be that of
// any one.
i32 qoSymbolSearchByText(QoSymbol symbol, const QoVector<QoSymbol>& sorted) {
  u32 low = 0;
  u32 high = sorted.count();
  while (low < high) {
    u32 middle = low + (high - low) / 2;
    int order = qoSymbolCompareText(sorted[middle], symbol);
    if (order == 0) {
      return static_cast<i32>(middle);
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

namespace {

// A plain cast would turn id 65537 into 1, the empty text. The text itself stays interned in the
// table even when its id does not fit.
u16 narrowed(QoSymbol symbol) {
  if (symbol.id() <= 0xFFFF) {
    return static_cast<u16>(symbol.id());
  }
  qoErr << "Error: symbol id " << symbol.id() << " does not fit in 16 bits: \"" << symbol << "\"\n";
  return 0;
}

}  // namespace

QoSymbol16::QoSymbol16(const char* text, int length) : mId(narrowed(QoSymbol(text, length))) {}

QoSymbol16::QoSymbol16(QoSymbol symbol) : mId(narrowed(symbol)) {}

QoStream& operator<<(QoStream& stream, QoSymbol16 symbol) {
  return stream << symbol.symbol();
}
