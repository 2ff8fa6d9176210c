#include "libs/runtime/qo_owned_vector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

// Writes its name into a shared log when destroyed, so a test sees which objects died
// and in what order.
class Logged {
 public:
  Logged(std::string* log, char name) : mLog(log), mName(name) {}
  ~Logged() { *mLog += mName; }
  char name() const { return mName; }

 private:
  std::string* mLog;
  char mName;
};

std::string namesOf(const QoOwnedVector<Logged>& vector) {
  std::string names;
  for (Logged* item : vector) {
    names += item->name();
  }
  return names;
}

void pushNames(QoOwnedVector<Logged>& vector, std::string* log, const char* names) {
  for (const char* name = names; *name != '\0'; ++name) {
    vector.push_back(std::make_unique<Logged>(log, *name));
  }
}

TEST(QoOwnedVector, EraseDestroysOneAndKeepsTheOrder) {
  std::string log;
  {
    QoOwnedVector<Logged> vector;
    pushNames(vector, &log, "abcde");
    vector.erase(1);
    EXPECT_EQ(log, "b");
    EXPECT_EQ(namesOf(vector), "acde");
    vector.erase(3);
    vector.erase(0);
    EXPECT_EQ(log, "bea");
    EXPECT_EQ(namesOf(vector), "cd");
    EXPECT_EQ(vector[1]->name(), 'd');
  }
  EXPECT_EQ(log, "beadc");  // the rest die with the vector, the last first
}

TEST(QoOwnedVector, TakeHandsOutWithoutDestroying) {
  std::string log;
  QoOwnedVector<Logged> vector;
  pushNames(vector, &log, "xyz");
  Logged* y = vector[1];
  std::unique_ptr<Logged> taken = vector.take(1);
  EXPECT_EQ(taken.get(), y);
  EXPECT_EQ(log, "");
  EXPECT_EQ(namesOf(vector), "xz");
  taken.reset();
  EXPECT_EQ(log, "y");
}

TEST(QoOwnedVector, ClearAndMoveHandOverOwnershipOnce) {
  std::string log;
  QoOwnedVector<Logged> first;
  // Past the first growth of the storage, which must not lose or copy an object.
  pushNames(first, &log, "abcdefghijklmnopqrst");
  ASSERT_EQ(first.count(), 20u);

  QoOwnedVector<Logged> second(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(namesOf(second), "abcdefghijklmnopqrst");

  QoOwnedVector<Logged> third;
  pushNames(third, &log, "Z");
  third = std::move(second);
  EXPECT_EQ(log, "Z");
  EXPECT_TRUE(second.empty());

  third.clear();
  EXPECT_EQ(log, "Ztsrqponmlkjihgfedcba");
  EXPECT_TRUE(third.empty());
  pushNames(third, &log, "q");
  EXPECT_EQ(namesOf(third), "q");
}

// A table indexed by node: places hold null, and replacing or cutting one destroys only
// the objects concerned.
TEST(QoOwnedVector, ResetAndResizeKeepEveryOtherPlace) {
  std::string log;
  QoOwnedVector<Logged> table;
  table.resize(3);
  EXPECT_EQ(table[0], nullptr);
  table.reset(1, std::make_unique<Logged>(&log, 'a'));
  table.reset(2, std::make_unique<Logged>(&log, 'b'));
  Logged* b = table[2];
  table.reset(1, std::make_unique<Logged>(&log, 'c'));
  EXPECT_EQ(log, "a");
  EXPECT_EQ(table[2], b);
  table.reset(2);
  EXPECT_EQ(log, "ab");
  EXPECT_EQ(table[2], nullptr);
  table.reset(0);  // an empty place stays empty

  EXPECT_EQ(table.reset(39, std::make_unique<Logged>(&log, 'd'))->name(), 'd');
  EXPECT_EQ(table.count(), 40u);
  EXPECT_EQ(table[1]->name(), 'c');
  for (u32 i = 2; i < 39; ++i) {
    ASSERT_EQ(table[i], nullptr) << i;
  }
  table.resize(2);
  EXPECT_EQ(log, "abd");
  // Places cut off come back empty, never with a pointer to a destroyed object.
  table.resize(40);
  EXPECT_EQ(table[39], nullptr);
  table.clear();
  EXPECT_EQ(log, "abdc");
}

}  // namespace
