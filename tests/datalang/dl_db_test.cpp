#include "libs/datalang/dl_db.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "libs/datalang/dl_dump.h"
#include "libs/runtime/qo_cbuf.h"
#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

using DlDbTest = DlLeakCheck;

TEST_F(DlDbTest, GlobalRootIsTheFirstAtom) {
  EXPECT_EQ(dlGlobalRoot.id(), 0u);
  EXPECT_EQ(dlGlobalRoot.type(), DL_AGGREGATE);
  EXPECT_EQ(dlGlobalRoot.refCount(), 1u);
}

// A database of its own (scalars only) shows the id order from the start.
TEST_F(DlDbTest, IdsCountUpAndFreedIdsComeBackLastFirst) {
  DlDb db;
  for (u32 expected = 0; expected < 7; ++expected) {
    EXPECT_EQ(db.newAtom(DL_INTEGER), expected);
  }
  db.release(3);
  db.release(5);
  EXPECT_EQ(db.newAtom(DL_FLOAT), 5u);
  EXPECT_EQ(db.newAtom(DL_STRING), 3u);
  EXPECT_EQ(db.newAtom(DL_BOOLEAN), 7u);
  EXPECT_EQ(db.type(3), DL_STRING);
  EXPECT_EQ(db.refCount(3), 1u);
  EXPECT_EQ(db.value(3), 0u);
  EXPECT_TRUE(db.check());
}

// Building n atoms must not copy the tables once per atom.
TEST_F(DlDbTest, TablesGrowByDoubling) {
  DlDb db;
  for (u32 i = 0; i < 1000; ++i) {
    db.newAtom(DL_INTEGER);
  }
  EXPECT_EQ(db.count(), 1000u);
  EXPECT_EQ(db.values().capacity(), 1024u);
  EXPECT_EQ(db.counts().capacity(), 1024u);
}

TEST_F(DlDbTest, ReleaseCountsDownAndFreesAtZero) {
  DlAtom twice(7);
  twice.incRef();
  EXPECT_EQ(twice.release(), 1u);
  EXPECT_EQ(twice.type(), DL_INTEGER);
  EXPECT_EQ(twice.intValue(), 7);
  EXPECT_EQ(twice.release(), 0u);
  EXPECT_EQ(dlDb.type(twice.id()), DL_INVALID);
  EXPECT_FALSE(dlDb.isValid(twice.id()));
  EXPECT_EQ(dlDb.refCount(twice.id()), 0u);
  EXPECT_EQ(dlDb.value(twice.id()), 7u) << "the value word outlives the atom";
}

// NULL, ids beyond the table and free ids are left alone: a second release of a freed
// atom must not wrap its count or free it twice.
TEST_F(DlDbTest, ReferencesToNothingAreIgnored) {
  DlAtom freed(1);
  freed.release();
  for (u32 id : {QO_NONE, dlDb.count(), dlDb.count() + 100, freed.id()}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(dlDb.incRef(id), 0u);
    EXPECT_EQ(dlDb.release(id), 0u);
    dlDb.free(id);
    EXPECT_FALSE(dlDb.isValid(id));
  }
  EXPECT_EQ(dlDb.refCount(freed.id()), 0u);
}

TEST_F(DlDbTest, CountSaturatesAndPinsTheAtom) {
  DlAtom popular("popular");
  for (u32 i = 1; i < DlDb::kMaxRefCount; ++i) {
    popular.incRef();
  }
  EXPECT_EQ(popular.refCount(), DlDb::kMaxRefCount);
  EXPECT_EQ(popular.incRef(), DlDb::kMaxRefCount);
  EXPECT_EQ(popular.release(), DlDb::kMaxRefCount);
  EXPECT_EQ(popular.type(), DL_STRING);
  {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(dlDb.check());
    EXPECT_NE(capture.text().find("i: " + std::to_string(popular.id()) + " code: 2\n"), std::string::npos);
  }
  dlDb.free(popular.id());
  EXPECT_FALSE(popular.isValid());
}

// Freeing a tree releases it depth first, each container's contents before its own id,
// as a recursive release would: the ids come back in the reverse of that order.
TEST_F(DlDbTest, TreeIsFreedDepthFirst) {
  DlAtom outer(DL_AGGREGATE);
  DlAtom first(1);
  DlAtom inner = dlTestArray({DlAtom(2)});
  DlAtom second(3);
  u32 innerElement = inner.array()->get(0).id();
  dlTestPut(outer, "first", first);
  dlTestPut(outer, "inner", inner);
  dlTestPut(outer, "second", second);
  outer.release();
  for (u32 expected : {outer.id(), second.id(), inner.id(), innerElement, first.id()}) {
    DlAtom reused(0);
    EXPECT_EQ(reused.id(), expected);
  }
  for (u32 id : {outer.id(), second.id(), inner.id(), innerElement, first.id()}) {
    dlDb.release(id);
  }
}

// A recursive release would need a machine stack as deep as the data.
TEST_F(DlDbTest, DeepNestingIsFreedWithoutRecursion) {
  DlAtom top(DL_ARRAY);
  DlAtom at = top;
  for (u32 depth = 0; depth < (1u << 18); ++depth) {
    DlAtom inner(DL_ARRAY);
    at.array()->set(QO_NONE, inner);
    inner.release();
    at = inner;
  }
  top.release();
}

// A cycle held by nothing else is still freed whole by an explicit free.
TEST_F(DlDbTest, FreeOfACycleReleasesItOnce) {
  DlAtom a(DL_AGGREGATE);
  DlAtom b(DL_ARRAY);
  a.aggregate()->set(QoSymbol("b"), b);
  b.array()->set(QO_NONE, a);
  a.aggregate()->set(QoSymbol("self"), a);
  b.release();
  EXPECT_EQ(a.release(), 2u);
  dlDb.free(a.id());
  EXPECT_FALSE(a.isValid());
  EXPECT_FALSE(b.isValid());
}

std::string dashes() { return std::string(44, '-') + "\n"; }

std::string typesDump() {
  QoCbuf text;
  dlDb.types().dump(text, dlTypeName);
  return text.buffer();
}

std::string databaseDump() {
  QoCbuf text;
  text << dlDb;
  return text.buffer();
}

// Each case breaks one invariant of a fresh atom and puts it right afterwards; the
// repair gets the atom's value word as it was before.
struct Corruption {
  const char* mName;
  DlType mType;
  bool mFreed;
  u32 mCode;
  std::function<void(u32)> mBreak;
  std::function<void(u32, u32)> mRepair;
};

TEST_F(DlDbTest, CheckReportsTheFirstBrokenInvariant) {
  auto restoreCount = [](u32 count) {
    return [count](u32 id, u32) { dlDb.counts()[id] = static_cast<u16>(count); };
  };
  auto restoreValue = [](u32 id, u32 word) { dlDb.setValue(id, word); };
  const Corruption cases[] = {
      {"live with count 0", DL_INTEGER, false, 1, [](u32 id) { dlDb.counts()[id] = 0; }, restoreCount(1)},
      {"count above 0xE000", DL_INTEGER, false, 2, [](u32 id) { dlDb.counts()[id] = 0xE001; },
       restoreCount(1)},
      {"aggregate beyond its pool", DL_AGGREGATE, false, 3,
       [](u32 id) { dlDb.setValue(id, dlAggregatePool.count()); }, restoreValue},
      {"array beyond its pool", DL_ARRAY, false, 4,
       [](u32 id) { dlDb.setValue(id, dlArrayPool.count() + 5); }, restoreValue},
      {"live on the free list", DL_STRING, false, 5, [](u32 id) { dlDb.types().freeIndex(id); },
       [](u32 id, u32) { EXPECT_EQ(dlDb.types().allocIndex(DL_STRING), id); }},
      {"free with a count", DL_FLOAT, true, 6, [](u32 id) { dlDb.counts()[id] = 1; }, restoreCount(0)},
      {"free off the free list", DL_FLOAT, true, 7,
       [](u32 id) { EXPECT_EQ(dlDb.types().allocIndex(DL_INVALID), id); },
       [](u32 id, u32) { dlDb.types().freeIndex(id); }},
  };
  for (const Corruption& corruption : cases) {
    SCOPED_TRACE(corruption.mName);
    DlAtom atom(corruption.mType);
    if (corruption.mFreed) {
      atom.release();
    }
    u32 word = dlDb.value(atom.id());
    corruption.mBreak(atom.id());
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    std::string types = typesDump();
    std::string database = databaseDump();
    EXPECT_FALSE(dlDb.check());
    std::string expected =
        dashes() + database + dashes() + types + "num Aggregates: " + std::to_string(dlAggregatePool.liveCount()) +
        ", num Arrays: " + std::to_string(dlArrayPool.liveCount()) + "\n" + dashes() +
        "i: " + std::to_string(atom.id()) + " code: " + std::to_string(corruption.mCode) + "\n" + dashes();
    EXPECT_EQ(capture.text(), expected);
    corruption.mRepair(atom.id(), word);
    EXPECT_TRUE(dlDb.check());
    if (!corruption.mFreed) {
      atom.release();
    }
  }
}

}  // namespace
