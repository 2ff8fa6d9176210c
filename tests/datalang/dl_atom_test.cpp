/*
 * Checks the atom handle: construction from each kind of value, typed reading, listing children,
 * swapping, sharing and cloning. An atom's type, count and one 32-bit value word are kept under
 * its id, and the handle finds them through that id. Several handles can thus name one atom, and
 * the tests follow its count to see when it is freed. Atoms created here start with one reference,
 * which the test either releases or hands to a container.
 */
#include "libs/datalang/dl_atom.h"

#include <gtest/gtest.h>

#include <cstring>

#include "libs/runtime/qo_cbuf.h"
#include "tests/datalang/dl_leak_check.h"

namespace {

using DlAtomTest = DlLeakCheck;

// Copies the bytes, because a cast would convert the number: 1.5f gives 0x3FC00000 here, where a
// cast would give 1.
u32 bitsOf(float value) {
  u32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST_F(DlAtomTest, ConstructorsStoreTypeAndValueWord) {
  struct Case {
    const char* mName;
    DlAtom mAtom;
    DlType mType;
    // The raw word expected for the atom: -7 is stored as 2^32 - 7, and a text as its symbol id.
    // Building a second QoSymbol from the same text works as a check because equal texts share one
    // id.
    u32 mWord;
  };
  const Case cases[] = {
      {"float", DlAtom(1.5f), DL_FLOAT, bitsOf(1.5f)},
      {"negative integer", DlAtom(-7), DL_INTEGER, 0xFFFFFFF9u},
      {"text", DlAtom("loadSound"), DL_STRING, QoSymbol("loadSound").id()},
      {"empty text", DlAtom(""), DL_STRING, QoSymbol("").id()},
      {"null text", DlAtom(static_cast<const char*>(nullptr)), DL_STRING, QoSymbol("").id()},
      {"symbol", DlAtom(QoSymbol("x")), DL_STRING, QoSymbol("x").id()},
      {"true", DlAtom(true), DL_BOOLEAN, 1},
      {"false", DlAtom(false), DL_BOOLEAN, 0},
      {"typed scalar", DlAtom(DL_INTEGER), DL_INTEGER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(c.mAtom.type(), c.mType);
    EXPECT_EQ(c.mAtom.refCount(), 1u);
    EXPECT_EQ(dlDb.value(c.mAtom.id()), c.mWord);
    c.mAtom.release();
  }
}

TEST_F(DlAtomTest, ReadersGiveTheValues) {
  DlAtom f(2.25f), i(-3), s("abc"), b(true);
  EXPECT_EQ(f.floatValue(), 2.25f);
  EXPECT_EQ(i.intValue(), -3);
  EXPECT_STREQ(s.symbolValue().text(), "abc");
  EXPECT_TRUE(b.boolValue());
  // A NULL atom can be read without a check first: it gives zero, DL_INVALID or a null pointer.
  EXPECT_EQ(DlAtom().intValue(), 0);
  EXPECT_EQ(DlAtom().type(), DL_INVALID);
  EXPECT_EQ(DlAtom().aggregate(), nullptr);
  // Asking a scalar for its container gives a null pointer, so callers can test the result instead
  // of the type.
  EXPECT_EQ(i.aggregate(), nullptr);
  EXPECT_EQ(i.array(), nullptr);
  for (DlAtom atom : {f, i, s, b}) {
    atom.release();
  }
}

TEST_F(DlAtomTest, TypeNames) {
  QoCbuf text;
  for (u32 code = 0; code < DL_TYPE_COUNT; ++code) {
    text << static_cast<DlType>(code) << " ";
  }
  EXPECT_STREQ(text.buffer(), "DL_INVALID DL_FLOAT DL_INTEGER DL_STRING DL_BOOLEAN DL_AGGREGATE DL_ARRAY ");
  // The count is one past the last type code, and a code outside the table falls back to the name
  // of code 0.
  EXPECT_STREQ(dlTypeName(DL_TYPE_COUNT), "DL_INVALID");
}

// The types table names its entries by their DL type.
TEST_F(DlAtomTest, TypesTableDumpNamesTheTypes) {
  // A database of its own keeps the dump independent of the atoms that live in the shared dlDb.
  DlDb db;
  db.newAtom(DL_FLOAT);
  db.newAtom(DL_BOOLEAN);
  db.newAtom(DL_STRING);
  // Id 1 is the second atom, the boolean. Freeing the middle one shows that the dump skips unused
  // entries.
  db.release(1);
  QoCbuf text;
  db.types().dump(text, dlTypeName);
  EXPECT_STREQ(text.buffer(), "QoStaticVector( sz: 2 mi: 3 ne: 1): DL_FLOAT, DL_STRING, \n");
}

TEST_F(DlAtomTest, SwapExchangesValuesButNotCounts) {
  DlAtom number(5);
  DlAtom list = dlTestArray({DlAtom(1)});
  // Unequal counts, 2 and 1, make it visible whether swap moves them.
  number.incRef();
  number.swap(list);
  EXPECT_EQ(number.type(), DL_ARRAY);
  EXPECT_EQ(number.array()->get(0).intValue(), 1);
  EXPECT_EQ(list.intValue(), 5);
  // The counts stay with the ids, since whoever holds a reference holds an id. number now is the
  // array but still needs its two releases.
  EXPECT_EQ(number.refCount(), 2u);
  EXPECT_EQ(list.refCount(), 1u);
  // Swapping with NULL changes nothing, so number is still the array.
  number.swap(DlAtom());
  EXPECT_EQ(number.type(), DL_ARRAY);
  number.release();
  number.release();
  list.release();
}

TEST_F(DlAtomTest, ChildrenOfEachKind) {
  DlAtom aggregate(DL_AGGREGATE);
  dlTestPut(aggregate, "a", DlAtom(1));
  dlTestPut(aggregate, "b", DlAtom());
  DlAtom array = dlTestArray({DlAtom(2), DlAtom(), DlAtom(3)});
  DlAtom text("t");

  QoVector<DlAtom> values;
  QoVector<QoSymbol> names;
  names.push_back(QoSymbol("kept"));
  aggregate.getChildrenAndNames(values, names);
  ASSERT_EQ(values.count(), 1u);
  // The earlier contents of values are replaced, and b is left out because it holds NULL.
  EXPECT_EQ(values[0].intValue(), 1);
  ASSERT_EQ(names.count(), 2u) << "names are appended to";
  EXPECT_STREQ(names[1].text(), "a");
  EXPECT_EQ(aggregate.numChildren(), 1u);

  array.getChildren(values);
  ASSERT_EQ(values.count(), 2u);
  // The hole between 2 and 3 is left out, so positions in the list are not array indexes: 3 is
  // element 2 of the array but entry 1 here.
  EXPECT_EQ(values[1].intValue(), 3);
  EXPECT_EQ(array.numChildren(), 2u);

  // A scalar and NULL leave the output as it was.
  text.getChildren(values);
  DlAtom().getChildrenAndNames(values, names);
  EXPECT_EQ(values.count(), 2u);
  EXPECT_EQ(names.count(), 2u);
  EXPECT_EQ(text.numChildren(), 0u);
  EXPECT_EQ(DlAtom().numChildren(), 0u);

  for (DlAtom atom : {aggregate, array, text}) {
    atom.release();
  }
}

// The scenario of every DL user: create, store in containers, share, release.
TEST_F(DlAtomTest, ReferenceCountingScenario) {
  DlAtom root(DL_AGGREGATE);
  DlAtom list(DL_ARRAY);
  DlAtom name("drive");
  root.aggregate()->set(QoSymbol("name"), name);
  list.array()->set(QO_NONE, name);
  EXPECT_EQ(name.refCount(), 3u);
  // b = a: the second member shares the atom.
  root.aggregate()->set(QoSymbol("alias"), root.aggregate()->find(QoSymbol("name"), true, false));
  EXPECT_EQ(name.refCount(), 4u);
  root.aggregate()->set(QoSymbol("list"), list);
  name.release();
  list.release();
  // The remaining three are the members name and alias and the element in list.
  EXPECT_EQ(name.refCount(), 3u);
  EXPECT_EQ(list.refCount(), 1u);
  // Freeing root drops two references to name and the last one to list, which in turn drops the
  // third, so one release frees the whole structure.
  root.release();
  EXPECT_FALSE(name.isValid());
  EXPECT_FALSE(list.isValid());
}

TEST_F(DlAtomTest, CloneKeepsSharingAndHolesAndDropsMimics) {
  DlAtom base(DL_AGGREGATE);
  dlTestPut(base, "inherited", DlAtom(9));
  DlAtom source(DL_AGGREGATE);
  DlAtom shared = dlTestArray({DlAtom(1), DlAtom(), DlAtom("x")});
  source.aggregate()->set(QoSymbol("first"), shared);
  source.aggregate()->set(QoSymbol("second"), shared);
  shared.release();
  dlTestPut(source, "none", DlAtom());
  dlTestPut(source, "flag", DlAtom(true));
  source.aggregate()->addMimic(base);

  DlAtom copy = source.clone();
  ASSERT_EQ(copy.type(), DL_AGGREGATE);
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy.refCount(), 1u);
  DlAggregate& members = *copy.aggregate();
  // The member holding NULL is copied and counted like the others; the mimic's member is not.
  EXPECT_EQ(members.memberCount(), 4u);
  EXPECT_EQ(members.mimicCount(), 0u);
  EXPECT_TRUE(members.find(QoSymbol("inherited"), true, true).isNull());
  DlAtom first = members.find(QoSymbol("first"), true, false);
  EXPECT_NE(first, shared);
  // One source atom under two names becomes one new atom under two names, hence its count of 2.
  // Copying each member separately would have split it.
  EXPECT_EQ(first, members.find(QoSymbol("second"), true, false));
  EXPECT_EQ(first.refCount(), 2u);
  // The hole at index 1 survives: the length is 3 and the count 2, so "x" stays at index 2.
  ASSERT_EQ(first.array()->length(), 3u);
  EXPECT_EQ(first.array()->count(), 2u);
  EXPECT_STREQ(first.array()->get(2).symbolValue().text(), "x");
  EXPECT_TRUE(members.find(QoSymbol("none"), true, false).isNull());
  // Slots keep their order, so "none" is third. findSlot is what tells a member holding NULL from
  // an absent one, as find gives NULL for both.
  EXPECT_EQ(members.findSlot(QoSymbol("none"), true), 2u);
  EXPECT_TRUE(members.find(QoSymbol("flag"), true, false).boolValue());
  EXPECT_EQ(shared.refCount(), 2u) << "the source is untouched";

  copy.release();
  source.release();
  base.release();
}

// A cycle in the source comes out as the same cycle in the copy.
TEST_F(DlAtomTest, CloneOfACycle) {
  DlAtom loop(DL_ARRAY);
  loop.array()->set(QO_NONE, loop);
  DlAtom copy = loop.clone();
  // The copy must contain itself, not the source, so a link back to an atom already being copied
  // leads to its new counterpart.
  EXPECT_EQ(copy.array()->get(0), copy);
  EXPECT_EQ(copy.refCount(), 2u);
  EXPECT_TRUE(DlAtom().clone().isNull());
  for (DlAtom atom : {loop, copy}) {
    // Each array holds a reference to itself, so the release frees it only after clear has dropped
    // that one.
    atom.array()->clear();
    atom.release();
  }
}

}  // namespace
