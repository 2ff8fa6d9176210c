#include "libs/datalang/dl_id_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace {

// Against the standard map, through several doublings, with dense ids (as atom ids
// are), ids that share their low bits, and random ones.
TEST(DlIdMap, AgreesWithTheStandardMap) {
  std::mt19937 random(11);
  for (u32 spread : {1u, 1u << 12, 0u}) {
    SCOPED_TRACE(spread);
    DlIdMap map;
    std::unordered_map<u32, u32> peer;
    auto keyOf = [&](u32 i) { return spread == 0 ? static_cast<u32>(random() % (QO_NONE - 1)) : i * spread; };
    for (u32 i = 0; i < 5000; ++i) {
      u32 key = keyOf(i % 3000);
      u32 value = static_cast<u32>(random());
      if (i % 5 == 0) {
        map.set(key, value);
        peer[key] = value;
      } else {
        EXPECT_EQ(map.insert(key, value), peer.emplace(key, value).second);
      }
    }
    EXPECT_EQ(map.count(), peer.size());
    for (const auto& [key, value] : peer) {
      ASSERT_EQ(map.find(key), value);
    }
    for (u32 i = 0; i < 1000; ++i) {
      u32 key = static_cast<u32>(random() % (QO_NONE - 1));
      EXPECT_EQ(map.contains(key), peer.count(key) == 1);
      EXPECT_EQ(map.find(key), peer.count(key) == 1 ? peer[key] : QO_NONE);
    }
  }
}

}  // namespace
