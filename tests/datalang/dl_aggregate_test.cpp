/*
 * Exercises an aggregate's slots, its lookups through mimics and its reference counts, mostly by
 * reading back find, refCount and two text helpers. A DlAtom is a plain handle: copying one leaves
 * the count alone, which is why the cleanup loops can release copies. The two ways of storing
 * differ in ownership: set adds a reference beside the caller's, while dlTestPut hands the
 * caller's reference over to the aggregate. A creator that stores with set therefore still has its
 * own reference to release. Mimics are counted too, so an aggregate stays alive while another one
 * has it as a mimic.
 */
#include "libs/datalang/dl_aggregate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

using DlAggregateTest = DlLeakCheck;

QoSymbol sym(const char* text) { return QoSymbol(text); }

// The member names in slot order.
std::string memberNames(const DlAggregate& aggregate) {
  std::string names;
  for (u32 slot = 0; slot < aggregate.slotCount(); ++slot) {
    // A removal can leave a gap between used slots, so the walk covers the whole slot range and
    // tests each slot before asking for its name.
    if (aggregate.isSlotUsed(slot)) {
      names += std::string(aggregate.nameAt(slot).text()) + " ";
    }
  }
  return names;
}

// The names getChildren lists, each with its integer value.
std::string visible(DlAtom atom) {
  QoVector<DlAtom> values;
  QoVector<QoSymbol> names;
  // The call appends to names, so starting from a fresh vector is what keeps names[i] paired with
  // values[i].
  atom.getChildrenAndNames(values, names);
  std::string text;
  for (u32 i = 0; i < values.count(); ++i) {
    text += std::string(names[i].text()) + "=" + std::to_string(values[i].intValue()) + " ";
  }
  return text;
}

TEST_F(DlAggregateTest, ReplacedMemberKeepsItsPlace) {
  DlAtom root(DL_AGGREGATE);
  DlAtom oldB(2);
  dlTestPut(root, "a", DlAtom(1));
  root.aggregate()->set(sym("b"), oldB);
  dlTestPut(root, "c", DlAtom(3));
  EXPECT_EQ(oldB.refCount(), 2u);
  // The new value goes into b's existing slot 1, and the old atom loses the aggregate's reference:
  // its count falls from 2 to 1, the test's own.
  dlTestPut(root, "b", DlAtom(20));
  EXPECT_EQ(memberNames(*root.aggregate()), "a b c ");
  EXPECT_EQ(oldB.refCount(), 1u);
  EXPECT_EQ(visible(root), "a=1 b=20 c=3 ");
  oldB.release();
  root.release();
}

// A name added after a removal takes the most recently freed slot.
TEST_F(DlAggregateTest, RemovedSlotsAreReusedLastFirst) {
  DlAtom root(DL_AGGREGATE);
  for (const char* name : {"a", "b", "c", "d"}) {
    dlTestPut(root, name, DlAtom(1));
  }
  DlAtom taken;
  // The removed atom is handed out instead of released, so its count stays at 1 and the test must
  // release it.
  EXPECT_TRUE(root.aggregate()->remove(sym("b"), &taken));
  EXPECT_EQ(taken.refCount(), 1u) << "the aggregate's reference passed to the caller";
  taken.release();
  // All four members hold the integer 1, yet d is the one that goes: removeValue matches the atom
  // itself, not the number in it.
  EXPECT_TRUE(root.aggregate()->removeValue(root.aggregate()->find(sym("d"), true, false)));
  EXPECT_FALSE(root.aggregate()->remove(sym("b")));
  // Slot 1 (b) was freed first and slot 3 (d) second. So x takes slot 3, y takes slot 1, and z,
  // with no freed slot left, gets the new slot 4.
  dlTestPut(root, "x", DlAtom(1));
  dlTestPut(root, "y", DlAtom(1));
  dlTestPut(root, "z", DlAtom(1));
  EXPECT_EQ(memberNames(*root.aggregate()), "a y c x z ");
  root.release();
}

TEST_F(DlAggregateTest, CaseInsensitiveLookupAsksOwnMembersBeforeMimics) {
  DlAtom mimic(DL_AGGREGATE);
  dlTestPut(mimic, "Name", DlAtom(1));
  DlAtom root(DL_AGGREGATE);
  dlTestPut(root, "name", DlAtom(2));
  root.aggregate()->addMimic(mimic);
  DlAggregate& members = *root.aggregate();
  // The second argument of find asks for an exact match of case and the third lets the search go
  // on into the mimics. Ignoring case, the own "name" already answers, so the mimic's "Name" is
  // not reached.
  EXPECT_EQ(members.find(sym("NAME"), false, true).intValue(), 2);
  // With exact case the own "name" does not match "Name", so the search moves on and the mimic
  // gives 1.
  EXPECT_EQ(members.find(sym("Name"), true, true).intValue(), 1);
  EXPECT_TRUE(members.find(sym("NAME"), true, true).isNull());
  EXPECT_EQ(members.findSlot(sym("nAmE"), false), 0u);
  EXPECT_EQ(members.findSlot(sym("nAmE"), true), QO_NONE);
  // Ignoring case still compares whole names: "nam" is a prefix of "name" and must not match.
  EXPECT_TRUE(members.find(sym("nam"), false, true).isNull());
  mimic.release();
  root.release();
}

TEST_F(DlAggregateTest, MimicsAreSearchedInOrder) {
  DlAtom m1(DL_AGGREGATE), m2(DL_AGGREGATE), root(DL_AGGREGATE);
  dlTestPut(m1, "x", DlAtom(1));
  dlTestPut(m2, "x", DlAtom(2));
  dlTestPut(m2, "y", DlAtom(3));
  DlAggregate& members = *root.aggregate();
  EXPECT_TRUE(members.addMimic(m1));
  EXPECT_TRUE(members.addMimic(m2));
  EXPECT_EQ(members.find(sym("x"), true, true).intValue(), 1);
  EXPECT_EQ(members.find(sym("y"), true, true).intValue(), 3);
  EXPECT_TRUE(members.find(sym("y"), true, false).isNull());
  EXPECT_EQ(visible(root), "x=1 y=3 ");

  // An own x holding NULL hides the mimics' x from lookups but not from the listing.
  dlTestPut(root, "x", DlAtom());
  EXPECT_TRUE(members.find(sym("x"), true, true).isNull());
  EXPECT_EQ(visible(root), "x=1 y=3 ");
  // The count agrees with the listing: x and y come from the mimics, and the own x holding NULL
  // adds nothing.
  EXPECT_EQ(root.numChildren(), 2u);
  for (DlAtom atom : {m1, m2, root}) {
    atom.release();
  }
}

// A nearer definition hides a farther one; an atom under two names is listed once.
TEST_F(DlAggregateTest, ListingSkipsWhatWasMetBefore) {
  DlAtom deep(DL_AGGREGATE), near(DL_AGGREGATE), root(DL_AGGREGATE);
  dlTestPut(deep, "a", DlAtom(100));
  dlTestPut(deep, "d", DlAtom(4));
  near.aggregate()->addMimic(deep);
  dlTestPut(near, "a", DlAtom(10));
  dlTestPut(near, "c", DlAtom(3));
  // One atom under b and b2 tests skipping by atom, while the three members called a test skipping
  // by name.
  DlAtom twice(2);
  root.aggregate()->set(sym("b"), twice);
  root.aggregate()->set(sym("b2"), twice);
  twice.release();
  root.aggregate()->addMimic(near);
  dlTestPut(root, "a", DlAtom(1));
  // Own members come first in slot order: b, then b2 skipped as the same atom, then a. After them
  // near adds c, and deep, reached through near, adds d; their values 10 and 100 for a are hidden.
  EXPECT_EQ(visible(root), "b=2 a=1 c=3 d=4 ");
  for (DlAtom atom : {deep, near, root}) {
    atom.release();
  }
}

TEST_F(DlAggregateTest, AtMostFourDistinctAggregateMimics) {
  DlAtom root(DL_AGGREGATE);
  std::vector<DlAtom> mimics;
  for (int i = 0; i < 5; ++i) {
    mimics.push_back(DlAtom(DL_AGGREGATE));
  }
  DlAggregate& members = *root.aggregate();
  EXPECT_TRUE(members.addMimic(mimics[0]));
  EXPECT_FALSE(members.addMimic(mimics[0])) << "a duplicate";
  DlAtom number(1);
  EXPECT_FALSE(members.addMimic(number)) << "not an aggregate";
  EXPECT_FALSE(members.addMimic(DlAtom())) << "NULL";
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(members.addMimic(mimics[i]));
  }
  EXPECT_FALSE(members.addMimic(mimics[4])) << "a fifth";
  EXPECT_EQ(members.mimicCount(), 4u);
  // A refused mimic gains no reference, so the fifth stays at 1, while an accepted one is held by
  // the test and by root.
  EXPECT_EQ(mimics[4].refCount(), 1u);
  EXPECT_EQ(mimics[1].refCount(), 2u);

  // The later mimics move down, keeping their order.
  EXPECT_TRUE(members.removeMimic(mimics[1]));
  EXPECT_FALSE(members.removeMimic(mimics[1]));
  EXPECT_EQ(mimics[1].refCount(), 1u);
  ASSERT_EQ(members.mimicCount(), 3u);
  EXPECT_EQ(members.mimic(0), mimics[0]);
  EXPECT_EQ(members.mimic(1), mimics[2]);
  EXPECT_EQ(members.mimic(2), mimics[3]);
  // The removal freed one of the four places, so the mimic refused before is now accepted.
  EXPECT_TRUE(members.addMimic(mimics[4]));

  number.release();
  root.release();
  for (DlAtom mimic : mimics) {
    // Releasing root gave up its reference on each mimic it still had, leaving just the test's
    // own.
    EXPECT_EQ(mimic.refCount(), 1u);
    mimic.release();
  }
}

// Mimic graphs that the parser cannot build but code can: a cycle, and a lattice in
// which a naive search would meet the bottom aggregate 4^levels times.
TEST_F(DlAggregateTest, MimicCyclesAndLatticesEndTheSearch) {
  DlAtom a(DL_AGGREGATE), b(DL_AGGREGATE);
  a.aggregate()->addMimic(b);
  b.aggregate()->addMimic(a);
  dlTestPut(b, "x", DlAtom(1));
  EXPECT_EQ(a.aggregate()->find(sym("x"), true, true).intValue(), 1);
  EXPECT_TRUE(a.aggregate()->find(sym("missing"), false, true).isNull());
  EXPECT_EQ(visible(a), "x=1 ");
  // The cycle has to be broken by hand. With both links in place each aggregate would hold the
  // other, and after the two releases both would remain with a count of 1.
  a.aggregate()->removeMimic(b);
  a.release();
  b.release();

  std::vector<DlAtom> level(4);
  for (DlAtom& atom : level) {
    atom = DlAtom(DL_AGGREGATE);
  }
  // Keeps each handle for the final release, because level is overwritten on every pass. Its first
  // entry is an aggregate of the bottom row.
  std::vector<DlAtom> all = level;
  for (int depth = 0; depth < 40; ++depth) {
    std::vector<DlAtom> above(4);
    for (DlAtom& atom : above) {
      atom = DlAtom(DL_AGGREGATE);
      for (DlAtom below : level) {
        atom.aggregate()->addMimic(below);
      }
      all.push_back(atom);
    }
    level = above;
  }
  dlTestPut(all[0], "bottom", DlAtom(7));
  // By now level is the top row. From there the search can reach 161 different aggregates: itself,
  // 39 rows of four, and the bottom four. Visiting each once keeps it below the limit of 256 that
  // the next test checks, whereas following each path separately would not end in practical time.
  EXPECT_EQ(level[3].aggregate()->find(sym("bottom"), true, true).intValue(), 7);
  EXPECT_TRUE(level[3].aggregate()->find(sym("missing"), true, true).isNull());
  EXPECT_EQ(visible(level[3]), "bottom=7 ");
  for (DlAtom atom : all) {
    atom.release();
  }
}

TEST_F(DlAggregateTest, SearchStopsAfterTheLimitWithAnErrorLine) {
  std::vector<DlAtom> chain;
  // With the limit at 256 this makes 258 aggregates. The last one is 257 mimics away from
  // chain[0], one too many, and exactly 256 away from chain[1], which still finds it.
  for (u32 i = 0; i <= DlAggregate::kMaxMimicSearch + 1; ++i) {
    chain.push_back(DlAtom(DL_AGGREGATE));
  }
  for (u32 i = 0; i + 1 < chain.size(); ++i) {
    chain[i].aggregate()->addMimic(chain[i + 1]);
  }
  dlTestPut(chain.back(), "end", DlAtom(1));
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  EXPECT_TRUE(chain[0].aggregate()->find(sym("end"), true, true).isNull());
  EXPECT_EQ(capture.text(), "mimic search stopped after 256 aggregates\n");
  EXPECT_EQ(chain[1].aggregate()->find(sym("end"), true, true).intValue(), 1);
  // Going from front to back, each release frees one aggregate and takes the next from 2
  // references to 1, so the long chain is not freed in one nested run.
  for (DlAtom atom : chain) {
    atom.release();
  }
}

// Releasing an aggregate releases each member once.
TEST_F(DlAggregateTest, ReleaseDropsOneReferencePerMember) {
  DlAtom shared(5), alone("only here"), other(DL_AGGREGATE), root(DL_AGGREGATE);
  other.aggregate()->set(sym("s"), shared);
  root.aggregate()->set(sym("s"), shared);
  root.aggregate()->set(sym("alone"), alone);
  // This leaves shared with two holders, root and other, and alone with root as its single holder.
  // Freeing root must then free alone but leave shared at 1.
  shared.release();
  alone.release();
  root.release();
  EXPECT_FALSE(alone.isValid());
  EXPECT_EQ(shared.refCount(), 1u);
  other.release();
  EXPECT_FALSE(shared.isValid());
}

TEST_F(DlAggregateTest, SelfMemberSurvivesItsCreator) {
  DlAtom root(DL_AGGREGATE);
  root.aggregate()->set(sym("self"), root);
  // The atom starts with two references, the creator's and its own member's. release returns what
  // is left, here 1, so the aggregate lives on through itself.
  EXPECT_EQ(root.release(), 1u);
  EXPECT_EQ(root.type(), DL_AGGREGATE);
  DlAtom taken;
  // Taking the member out moves its reference into taken instead of dropping it. The aggregate is
  // therefore still alive when remove returns, and the next release frees it.
  root.aggregate()->remove(sym("self"), &taken);
  taken.release();
  EXPECT_FALSE(root.isValid());
}

// The new value may be reachable only through the old one: it is referenced first.
TEST_F(DlAggregateTest, SetWithAValueHeldByTheOldOne) {
  DlAtom root(DL_AGGREGATE);
  DlAtom outer(DL_AGGREGATE);
  dlTestPut(outer, "inner", DlAtom(42));
  dlTestPut(root, "a", outer);
  // find returns a handle without adding a reference, so inner is still held by outer alone.
  DlAtom inner = root.aggregate()->find(sym("a"), true, false).aggregate()->find(sym("inner"), true, false);
  // Here inner goes from 1 to 2, then outer is freed and takes it back to 1. In the opposite order
  // inner would be freed together with outer before it could be stored.
  root.aggregate()->set(sym("a"), inner);
  EXPECT_FALSE(outer.isValid());
  EXPECT_EQ(inner.intValue(), 42);
  EXPECT_EQ(inner.refCount(), 1u);
  root.release();
}

TEST_F(DlAggregateTest, ClearReleasesMembersAndKeepsMimics) {
  DlAtom mimic(DL_AGGREGATE), root(DL_AGGREGATE), kept(3);
  dlTestPut(mimic, "m", DlAtom(9));
  root.aggregate()->addMimic(mimic);
  dlTestPut(root, "a", DlAtom(1));
  // A NULL member occupies a slot without holding an atom, so clear must empty the slot with
  // nothing to release.
  dlTestPut(root, "b", DlAtom());
  root.aggregate()->set(sym("c"), kept);
  root.aggregate()->clear();
  EXPECT_EQ(root.aggregate()->memberCount(), 0u);
  EXPECT_EQ(kept.refCount(), 1u);
  EXPECT_EQ(root.aggregate()->find(sym("m"), true, true).intValue(), 9);
  EXPECT_FALSE(root.aggregate()->removeValue(kept));
  for (DlAtom atom : {mimic, root, kept}) {
    atom.release();
  }
}

TEST_F(DlAggregateTest, FreeAtomsAreNotStored) {
  DlAtom root(DL_AGGREGATE), gone(1);
  // The handle keeps its id after the atom is freed, which is how set can recognise the free atom
  // and name it in the error line.
  gone.release();
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  EXPECT_FALSE(root.aggregate()->set(sym("g"), gone));
  EXPECT_EQ(capture.text(), "cannot store free atom " + std::to_string(gone.id()) + "\n");
  EXPECT_EQ(root.aggregate()->memberCount(), 0u);
  root.release();
}

}  // namespace
