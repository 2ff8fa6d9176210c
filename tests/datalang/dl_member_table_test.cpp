#include "libs/datalang/dl_member_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

// What a member table must answer, kept the plain way: the slot of each name, and the
// freed slots in the order they are taken again (most recent first).
struct Model {
  std::map<u32, u32> mSlots;
  std::vector<u32> mFree;
  u32 mSlotCount = 0;

  u32 insert(u32 name) {
    auto found = mSlots.find(name);
    if (found != mSlots.end()) {
      return found->second;
    }
    u32 slot = mSlotCount;
    if (mFree.empty()) {
      ++mSlotCount;
    } else {
      slot = mFree.back();
      mFree.pop_back();
    }
    mSlots[name] = slot;
    return slot;
  }

  void erase(u32 name) {
    auto found = mSlots.find(name);
    if (found != mSlots.end()) {
      mFree.push_back(found->second);
      mSlots.erase(found);
    }
  }
};

void expectSame(const DlMemberTable& table, const Model& model, const std::vector<u32>& names) {
  ASSERT_EQ(table.slotCount(), model.mSlotCount);
  ASSERT_EQ(table.liveCount(), model.mSlots.size());
  for (u32 name : names) {
    auto found = model.mSlots.find(name);
    u32 expected = found == model.mSlots.end() ? QO_NONE : found->second;
    ASSERT_EQ(table.find(name), expected) << "name " << name;
    if (expected != QO_NONE) {
      ASSERT_TRUE(table.isLive(expected));
      ASSERT_EQ(table.nameAt(expected), name);
      ASSERT_EQ(table.value(expected), name + 1);
    }
  }
  for (u32 slot : model.mFree) {
    ASSERT_FALSE(table.isLive(slot));
  }
}

// Random inserts and erases that take the table across the scan limit and back, and its
// index through several doublings; names that share low bits and a dense range of ids
// make long probe runs, where erasing from the middle of a run is the hard case.
TEST(DlMemberTableTest, AgreesWithAPlainMapThroughGrowthAndRemovals) {
  struct Case {
    const char* mWhat;
    u32 mNames;
    u32 mStride;
    u32 mSteps;
  };
  const Case cases[] = {
      {"a few names, mostly scanned", 12, 1, 400},
      {"dense ids", 300, 1, 6000},
      {"ids sharing their low bits", 300, 1u << 16, 6000},
      {"ids near the top of the range", 200, QO_NONE / 256, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    std::vector<u32> names;
    for (u32 i = 0; i < c.mNames; ++i) {
      names.push_back(i * c.mStride + 7);
    }
    std::mt19937 random(c.mNames);
    DlMemberTable table;
    Model model;
    for (u32 step = 0; step < c.mSteps; ++step) {
      u32 name = names[random() % names.size()];
      // Inserts win at first, then erases, so the table grows large and shrinks again.
      bool growing = step < c.mSteps / 2;
      if (random() % 3 != 0 ? growing : !growing) {
        u32 slot = table.insert(name);
        ASSERT_EQ(slot, model.insert(name));
        table.value(slot) = name + 1;
      } else {
        table.erase(table.find(name));
        model.erase(name);
      }
      if (step % 50 == 0) {
        expectSame(table, model, names);
      }
    }
    expectSame(table, model, names);
  }
}

TEST(DlMemberTableTest, NewSlotsStartNullAndExistingNamesKeepTheirValue) {
  DlMemberTable table;
  u32 first = table.insert(5);
  EXPECT_EQ(table.value(first), QO_NONE);
  table.value(first) = 42;
  EXPECT_EQ(table.insert(5), first);
  EXPECT_EQ(table.value(first), 42u);
  table.erase(first);
  EXPECT_EQ(table.value(table.insert(6)), QO_NONE);
  table.erase(QO_NONE);
  table.erase(99);
  EXPECT_EQ(table.liveCount(), 1u);
}

// After clear the slots are numbered from 0 again and no old name is found, in a table
// that had an index as well as in one that had not.
TEST(DlMemberTableTest, ClearForgetsEverySlot) {
  for (u32 members : {3u, DlMemberTable::kScanLimit * 8}) {
    DlMemberTable table;
    for (u32 name = 0; name < members; ++name) {
      table.value(table.insert(name)) = name;
    }
    table.erase(table.find(1));
    table.clear();
    EXPECT_EQ(table.slotCount(), 0u);
    EXPECT_EQ(table.liveCount(), 0u);
    for (u32 name = 0; name < members; ++name) {
      EXPECT_EQ(table.find(name), QO_NONE);
    }
    EXPECT_EQ(table.insert(members - 1), 0u);
    EXPECT_EQ(table.insert(0), 1u);
  }
}

}  // namespace
