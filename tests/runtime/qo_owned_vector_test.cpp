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

}  // namespace
