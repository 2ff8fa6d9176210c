/*
 * Checks how an array grows, keeps holes, limits its length and inspects nested contents. set
 * writes at an index, or appends when given QO_NONE, and adds a reference of its own; dlTestArray
 * instead takes over the references of the atoms passed to it. That is why a test calls incRef on
 * an atom which it gives to dlTestArray and still wants to use. Holes count towards length but not
 * towards count. An array that contains itself must be cleared before its last release, or its own
 * element would keep it alive.
 */
#include "libs/datalang/dl_array.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

using DlArrayTest = DlLeakCheck;

// The elements as text: integers, "_" for a hole, "[...]" for arrays.
std::string elements(const DlArray& array) {
  std::string text;
  for (u32 i = 0; i < array.length(); ++i) {
    DlAtom element = array.get(i);
    text += element.isNull() ? "_ " : std::to_string(element.intValue()) + " ";
  }
  return text;
}

TEST_F(DlArrayTest, SetBeyondTheEndFillsHoles) {
  DlAtom list(DL_ARRAY);
  DlArray& array = *list.array();
  DlAtom five(5);
  // Writing index 5 of an empty array makes the length 6: indexes 0 to 4 become holes and count is
  // 1.
  EXPECT_TRUE(array.set(5, five));
  five.release();
  EXPECT_EQ(array.length(), 6u);
  EXPECT_EQ(array.count(), 1u);
  EXPECT_EQ(elements(array), "_ _ _ _ _ 5 ");
  EXPECT_TRUE(array.hasHoles());
  EXPECT_TRUE(array.get(6).isNull());
  EXPECT_TRUE(array.get(QO_NONE).isNull());

  QoVector<DlAtom> listed;
  // The NULL already in the vector must be gone afterwards, which shows that list replaces the old
  // contents and leaves out holes.
  listed.push_back(DlAtom());
  array.list(listed);
  ASSERT_EQ(listed.count(), 1u);
  EXPECT_EQ(listed[0].intValue(), 5);
  list.release();
}

TEST_F(DlArrayTest, SetReportsWhetherAnythingChanged) {
  DlAtom list = dlTestArray({DlAtom(1), DlAtom(2)});
  DlArray& array = *list.array();
  DlAtom two = array.get(1);
  // Adds a reference for the test, since get does not, so that the atom outlives its removal from
  // the array.
  two.incRef();
  EXPECT_TRUE(array.set(1, DlAtom())) << "NULL over a value";
  EXPECT_EQ(two.refCount(), 1u);
  EXPECT_FALSE(array.set(1, DlAtom())) << "NULL over a hole";
  // Appending NULL reports no change, yet the length still grows from 2 to 3, as the text below
  // shows.
  EXPECT_FALSE(array.set(QO_NONE, DlAtom())) << "appending NULL";
  EXPECT_EQ(elements(array), "1 _ _ ");
  EXPECT_EQ(array.count(), 1u);
  EXPECT_TRUE(array.set(QO_NONE, two));
  EXPECT_TRUE(array.set(0, two)) << "a value over a value";
  EXPECT_EQ(elements(array), "2 _ _ 2 ");
  EXPECT_EQ(two.refCount(), 3u);

  // The atom sits at indexes 0 and 3. One call removes just the first match and leaves a hole, so
  // the later indexes do not shift.
  EXPECT_TRUE(array.removeValue(two));
  EXPECT_EQ(elements(array), "_ _ _ 2 ");
  EXPECT_FALSE(array.removeValue(DlAtom()));
  EXPECT_EQ(two.refCount(), 2u);
  array.clear();
  EXPECT_EQ(array.length(), 0u);
  EXPECT_EQ(array.count(), 0u);
  EXPECT_EQ(two.refCount(), 1u);
  EXPECT_FALSE(array.removeValue(two));
  two.release();
  list.release();
}

// An index from outside must not make the array allocate gigabytes.
TEST_F(DlArrayTest, IndexBeyondTheCapIsRefused) {
  DlAtom list = dlTestArray({DlAtom(1)});
  DlAtom value(2);
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  // The first index is the lowest one refused, as an array of 16777216 elements ends at index
  // 16777215. The last is the highest that is still an index, because QO_NONE itself means append.
  for (u32 index : {DlArray::kMaxLength, 2000000000u, QO_NONE - 1}) {
    EXPECT_FALSE(list.array()->set(index, value));
  }
  EXPECT_EQ(capture.text(),
            "array index 16777216 is beyond the limit of 16777216 elements\n"
            "array index 2000000000 is beyond the limit of 16777216 elements\n"
            "array index 4294967294 is beyond the limit of 16777216 elements\n");
  EXPECT_EQ(list.array()->length(), 1u);
  EXPECT_EQ(value.refCount(), 1u);
  value.release();
  list.release();
}

TEST_F(DlArrayTest, HolesAreFoundAtAnyDepthAndCyclesEnd) {
  DlAtom flat = dlTestArray({DlAtom(1), DlAtom(2)});
  DlAtom inner = dlTestArray({DlAtom(1), DlAtom()});
  // nested takes over one reference to inner, and the test needs another for its own use and
  // release.
  inner.incRef();
  DlAtom nested = dlTestArray({dlTestArray({DlAtom(1)}), inner});
  EXPECT_FALSE(flat.array()->hasHoles());
  EXPECT_TRUE(inner.array()->hasHoles());
  EXPECT_TRUE(nested.array()->hasHoles());

  DlAtom loop = dlTestArray({DlAtom(1)});
  loop.array()->set(QO_NONE, loop);
  // The array holds 1 and itself. The search must not enter it a second time, and finding no hole
  // on the way gives false.
  EXPECT_FALSE(loop.array()->hasHoles());
  loop.array()->set(QO_NONE, inner);
  EXPECT_TRUE(loop.array()->hasHoles());

  // Drops the self-reference and the extra reference to inner; without this, loop would keep a
  // count of 1 after its release.
  loop.array()->clear();
  for (DlAtom atom : {flat, inner, nested, loop}) {
    atom.release();
  }
}

TEST_F(DlArrayTest, Regularity) {
  DlAtom loop = dlTestArray({});
  loop.array()->set(QO_NONE, loop);
  DlAtom shared = dlTestArray({DlAtom(1)});
  // The "shared inner twice" row hands over two references, and the third stays with the test
  // until the end.
  shared.incRef();
  shared.incRef();
  struct Case {
    const char* mName;
    DlAtom mArray;
    // The type the innermost scalars must have, or DL_INVALID to learn it from the elements. An
    // empty array teaches nothing, so it is regular only when the type is given or, as in the
    // nested row, an earlier sibling has supplied it.
    DlType mExpected;
    bool mRegular;
  };
  // Two rows guard against mistaking repetition for a cycle: the same inner array twice is
  // regular, while an array inside itself is not, even with a type given.
  const Case cases[] = {
      {"integers", dlTestArray({DlAtom(1), DlAtom(2)}), DL_INVALID, true},
      {"integers, expected float", dlTestArray({DlAtom(1), DlAtom(2)}), DL_FLOAT, false},
      {"mixed scalars", dlTestArray({DlAtom(1), DlAtom(2.0f)}), DL_INVALID, false},
      {"a hole", dlTestArray({DlAtom("a"), DlAtom()}), DL_INVALID, false},
      {"NULL first", dlTestArray({DlAtom(), DlAtom(1)}), DL_INVALID, false},
      {"empty, type unknown", dlTestArray({}), DL_INVALID, false},
      {"empty, type known", dlTestArray({}), DL_STRING, true},
      {"aggregate first", dlTestArray({DlAtom(DL_AGGREGATE)}), DL_INVALID, false},
      {"nested", dlTestArray({dlTestArray({DlAtom(1)}), dlTestArray({DlAtom(2), DlAtom(3)})}), DL_INVALID,
       true},
      {"nested with an empty one", dlTestArray({dlTestArray({DlAtom(1)}), dlTestArray({})}), DL_INVALID,
       true},
      {"nested then a scalar", dlTestArray({dlTestArray({DlAtom(1)}), DlAtom(2)}), DL_INVALID, false},
      {"nested mixed", dlTestArray({dlTestArray({DlAtom(1)}), dlTestArray({DlAtom(true)})}), DL_INVALID,
       false},
      {"shared inner twice", dlTestArray({shared, shared}), DL_INVALID, true},
      {"cycle", loop, DL_INTEGER, false},
      {"cycle, type unknown", loop, DL_INVALID, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(c.mArray.array()->isRegular(c.mExpected), c.mRegular);
  }
  for (const Case& c : cases) {
    // loop stands in two rows but has one creator's reference, and it also holds itself, so it is
    // cleared and released once after this pass.
    if (c.mArray != loop) {
      c.mArray.release();
    }
  }
  loop.array()->clear();
  loop.release();
  shared.release();
}

TEST_F(DlArrayTest, ReleaseDropsEveryElementOnce) {
  DlAtom shared("s");
  DlAtom list(DL_ARRAY);
  list.array()->set(QO_NONE, shared);
  // The first append used index 0, so this leaves holes at 1 to 3 and the next append goes to
  // index 5. Three elements and the test make four references.
  list.array()->set(4, shared);
  list.array()->set(QO_NONE, shared);
  EXPECT_EQ(shared.refCount(), 4u);
  list.release();
  EXPECT_EQ(shared.refCount(), 1u);
  shared.release();
}

}  // namespace
