#include "libs/runtime/qou_weighted_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qou_mersenne_twister.h"
#include "tests/runtime/qou_scripted_random.h"

// Found by argument lookup, so it lives beside the entry type.
void PrintTo(const QouAliasEntry& entry, std::ostream* out) {
  *out << "{" << entry.a << ", " << entry.b << ", " << entry.threshold << "}";
}

namespace {

constexpr double kTwoTo32 = 4294967296.0;

QoVector<u32> weightList(const std::vector<u32>& values) {
  QoVector<u32> weights;
  for (u32 w : values) {
    weights.push_back(w);
  }
  return weights;
}

// The exact probability of each index under the table: every entry is picked with
// probability 1/n, and yields a for second draws 0..threshold, b for the rest.
std::vector<double> tableProbabilities(const QouWeightedRandom& chooser, u32 count) {
  std::vector<double> p(count, 0.0);
  double n = chooser.entryCount();
  for (u32 e = 0; e < chooser.entryCount(); ++e) {
    const QouAliasEntry& entry = chooser.entry(e);
    double toA = (entry.threshold + 1.0) / kTwoTo32;
    p[entry.a] += toA / n;
    p[entry.b] += (1.0 - toA) / n;
  }
  return p;
}

struct TableCase {
  std::vector<u32> weights;
  std::vector<QouAliasEntry> entries;
};

TEST(QouWeightedRandom, BuildsTheAliasTable) {
  const TableCase cases[] = {
      {{1, 1}, {{0, 1, 0x80000000u}}},
      {{7}, {{0, 0, 0}}},
      {{0, 5}, {{0, 1, 0}}},
      {{}, {}},
  };
  QouMersenneTwister source(555);
  for (const TableCase& c : cases) {
    QouWeightedRandom chooser(weightList(c.weights), &source);
    std::vector<QouAliasEntry> entries;
    for (u32 e = 0; e < chooser.entryCount(); ++e) {
      entries.push_back(chooser.entry(e));
    }
    EXPECT_EQ(entries, c.entries) << "weights of " << c.weights.size();
  }
}

// One entry less than there are non-zero weights. The truncated fixed-point scale
// leaves a remainder (here about 2^-22) that lands on the largest weight.
TEST(QouWeightedRandom, TableProbabilitiesFollowTheWeights) {
  QouMersenneTwister source(555);
  QouWeightedRandom chooser(weightList({1, 2, 3, 4}), &source);
  ASSERT_EQ(chooser.entryCount(), 3u);
  std::vector<double> p = tableProbabilities(chooser, 4);
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_NEAR(p[i], (i + 1) / 10.0, 1e-6) << "index " << i;
  }
}

// A draw takes r1 to pick the entry (the high half of r1 * n), then r2 against the
// entry's threshold.
TEST(QouWeightedRandom, DrawUsesFirstNumberForEntryAndSecondForSide) {
  QouMersenneTwister twister(555);
  QouWeightedRandom reference(weightList({1, 2, 3, 4}), &twister);
  const QouAliasEntry& last = reference.entry(2);
  const QouAliasEntry& first = reference.entry(0);
  struct DrawCase {
    u32 r1;
    u32 r2;
    u32 expected;
  };
  const DrawCase cases[] = {
      {0xFFFFFFFFu, 0, last.a},
      {0xFFFFFFFFu, last.threshold, last.a},
      {0xFFFFFFFFu, last.threshold + 1, last.b},
      {0, 0xFFFFFFFFu, first.b},
  };
  for (const DrawCase& c : cases) {
    QouScriptedRandom source{c.r1, c.r2};
    QouWeightedRandom chooser(weightList({1, 2, 3, 4}), &source);
    EXPECT_EQ(chooser.next(), c.expected) << "r1=" << c.r1 << " r2=" << c.r2;
    EXPECT_EQ(source.draws(), 2u);
  }
}

// A threshold of 0 still yields a once in 2^32: {0, 5} gives 0 only when r2 is 0.
TEST(QouWeightedRandom, DegenerateListsStayInsideTheList) {
  struct DegenerateCase {
    std::vector<u32> weights;
    u32 r2;
    u32 expected;
  };
  const DegenerateCase cases[] = {
      {{0, 5}, 0, 0},
      {{0, 5}, 1, 1},
      {{0, 5}, 0xFFFFFFFFu, 1},
      {{9}, 0xFFFFFFFFu, 0},
      {{0, 0, 0}, 0x12345678u, 2},
  };
  for (const DegenerateCase& c : cases) {
    QouScriptedRandom source{0xFFFFFFFFu, c.r2};
    QouWeightedRandom chooser(weightList(c.weights), &source);
    EXPECT_EQ(chooser.next(), c.expected) << c.weights.size() << " weights, r2=" << c.r2;
  }
}

TEST(QouWeightedRandom, EmptyListDrawsZeroWithoutTheSource) {
  QouScriptedRandom source{1};
  QouWeightedRandom chooser(weightList({}), &source);
  EXPECT_EQ(chooser.next(), 0u);
  EXPECT_EQ(source.draws(), 0u);
}

// Chi-square of 200000 draws (fixed seed) against the weights, at the 0.1% level. The
// fixed-point scale is rounded to a multiple of 2^12 of the scaled sum, which can move
// up to 3% of the total onto the largest weight; these lists have sums it divides
// evenly, so only the draws themselves are under test.
TEST(QouWeightedRandom, DrawsFollowTheWeightsStatistically) {
  std::vector<u32> ramp;
  for (u32 w = 1; w <= 32; ++w) {
    ramp.push_back(w);
  }
  const std::vector<u32> lists[] = {{1, 2, 3, 4}, {1, 1}, {5, 0, 5, 0, 10}, {100, 1, 1, 1, 1}, ramp};
  QouMersenneTwister source(555);
  for (const std::vector<u32>& weights : lists) {
    QouWeightedRandom chooser(weightList(weights), &source);
    const u32 draws = 200000;
    std::vector<u32> counts(weights.size(), 0);
    for (u32 i = 0; i < draws; ++i) {
      u32 index = chooser.next();
      ASSERT_LT(index, weights.size());
      ++counts[index];
    }
    double total = 0;
    for (u32 w : weights) {
      total += w;
    }
    double chiSquare = 0;
    u32 classes = 0;
    for (u32 i = 0; i < weights.size(); ++i) {
      if (weights[i] == 0) {
        EXPECT_EQ(counts[i], 0u) << "zero weight at " << i;
        continue;
      }
      double expected = draws * weights[i] / total;
      chiSquare += (counts[i] - expected) * (counts[i] - expected) / expected;
      ++classes;
    }
    // Wilson-Hilferty approximation of the chi-square quantile, z = 3.09 for 0.1%.
    double df = classes - 1;
    double critical = df * std::pow(1 - 2 / (9 * df) + 3.09 * std::sqrt(2 / (9 * df)), 3);
    EXPECT_LT(chiSquare, critical) << weights.size() << " weights";
  }
}

// The used/amount form: weights are fractions of 2^32, each becomes its share of
// amount (amount halved down to 0x10000, used halved as often), less what was used,
// floored at 0; an amount not above the used sum leaves the weights as they are.
TEST(QouWeightedRandom, UsedAmountsReshapeTheList) {
  struct UsedCase {
    u32 used0;
    u32 used1;
    u32 amount;
    double p0;
  };
  const UsedCase cases[] = {
      {0, 1, 100, 50.0 / 99},             // shares {50, 50} less {0, 1}
      {0, 1, 1, 0.5},                     // not above the used sum: weights as given
      {61, 60, 122, 0.0},                 // shares {61, 61}: the first is used up
      {80, 0, 122, 0.0},                  // floored at 0, not wrapped
      {0x10000, 0, 0x40000, 1.0 / 3},     // halved twice: shares {32768, 32768} less {16384, 0}
  };
  QouMersenneTwister source(555);
  for (const UsedCase& c : cases) {
    const u32 used[] = {c.used0, c.used1};
    QouWeightedRandom chooser(weightList({0x80000000u, 0x80000000u}), &source, used, c.amount);
    std::vector<double> p = tableProbabilities(chooser, 2);
    EXPECT_NEAR(p[0], c.p0, 1e-3) << "amount " << c.amount;
  }
}

// The threshold prints as a fraction of 2^32 in the stream's float format ("%6.2f").
TEST(QouWeightedRandom, DumpListsTheEntries) {
  QouMersenneTwister source(555);
  QouWeightedRandom chooser(weightList({1, 2, 3, 4}), &source);
  QoCbuf text;
  text << chooser;
  EXPECT_STREQ(text.buffer(),
               "table(3):\n"
               "a: 0, b: 2, p:   0.30\n"
               "a: 1, b: 3, p:   0.60\n"
               "a: 2, b: 3, p:   0.20\n");
}

}  // namespace
