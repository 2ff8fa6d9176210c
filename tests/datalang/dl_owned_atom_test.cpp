#include "libs/datalang/dl_owned_atom.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/datalang/dl_leak_check.h"

namespace {

// The fixture fails a test whose owners leak a reference or release one twice.
using DlOwnedAtomTest = DlLeakCheck;

TEST_F(DlOwnedAtomTest, ReleasesItsReferenceWithTheScope) {
  DlAtom kept(DL_ARRAY);
  {
    DlOwnedAtom made(7);
    DlOwnedAtom adopted(kept);
    kept.incRef();  // the test's own reference, beside the one adopted
    EXPECT_EQ(made.atom().intValue(), 7);
    EXPECT_EQ(kept.refCount(), 2u);
  }
  EXPECT_EQ(kept.refCount(), 1u);
  // A container holds its own reference: the owner drops only the creator's.
  DlOwnedAtom list(DL_ARRAY);
  {
    DlOwnedAtom text("held");
    list.atom().array()->set(QO_NONE, text.atom());
  }
  EXPECT_EQ(list.atom().array()->get(0).symbolValue(), QoSymbol("held"));
  kept.release();
}

TEST_F(DlOwnedAtomTest, MoveAndResetReleaseEachReferenceOnce) {
  DlOwnedAtom first(DL_AGGREGATE);
  DlAtom atom = first.atom();
  DlOwnedAtom second(std::move(first));
  EXPECT_TRUE(first.atom().isNull());
  EXPECT_EQ(second.atom(), atom);

  DlOwnedAtom third(1.5f);
  third = std::move(second);
  EXPECT_EQ(third.atom(), atom);
  EXPECT_TRUE(atom.isValid());

  third.reset(DlAtom(true));
  EXPECT_FALSE(atom.isValid()) << "the old atom goes with its only reference";
  EXPECT_TRUE(third.atom().boolValue());
  third.reset();
  EXPECT_TRUE(third.atom().isNull());
}

}  // namespace
