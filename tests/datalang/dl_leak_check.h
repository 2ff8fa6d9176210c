// DlLeakCheck: a test fixture that ends every test by checking the atom database: the
// tables must be consistent, and the test must have left as many live atoms, aggregates
// and arrays as it found, so that nothing leaked and nothing was freed twice.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_db.h"

class DlLeakCheck : public testing::Test {
 protected:
  void SetUp() override {
    mAtoms = dlDb.liveCount();
    mAggregates = dlAggregatePool.liveCount();
    mArrays = dlArrayPool.liveCount();
  }

  void TearDown() override {
    EXPECT_TRUE(dlDb.check());
    EXPECT_EQ(dlDb.liveCount(), mAtoms) << "live atoms";
    EXPECT_EQ(dlAggregatePool.liveCount(), mAggregates) << "live aggregates";
    EXPECT_EQ(dlArrayPool.liveCount(), mArrays) << "live arrays";
  }

 private:
  u32 mAtoms = 0;
  u32 mAggregates = 0;
  u32 mArrays = 0;
};

// Builders that keep tests short: each returns a new atom owned by the caller.
inline DlAtom dlTestArray(std::initializer_list<DlAtom> elements) {
  DlAtom array(DL_ARRAY);
  for (DlAtom element : elements) {
    array.array()->set(QO_NONE, element);
    element.release();
  }
  return array;
}

// Stores value (whose creation reference passes to the aggregate) under name.
inline void dlTestPut(DlAtom aggregate, const char* name, DlAtom value) {
  aggregate.aggregate()->set(QoSymbol(name), value);
  value.release();
}
