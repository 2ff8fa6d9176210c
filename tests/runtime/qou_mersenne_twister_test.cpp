#include "libs/runtime/qou_mersenne_twister.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <vector>

namespace {

constexpr u32 kWords = QouMersenneTwister::kStateWords;
using State = std::array<u32, kWords>;

std::vector<u32> draw(QouMersenneTwister& twister, u32 count) {
  std::vector<u32> values;
  for (u32 i = 0; i < count; ++i) {
    values.push_back(twister.next());
  }
  return values;
}

// std::mt19937 loaded with a raw state and the index of its next word (libstdc++'s
// text form: the 624 words, then the index; 624 means "twist before the next output").
std::mt19937 libraryEngineAt(const State& state, u32 index) {
  std::stringstream text;
  for (u32 word : state) {
    text << word << ' ';
  }
  text << index;
  std::mt19937 engine;
  text >> engine;
  return engine;
}

// The library's twist of state, read back from its text form.
State libraryTwist(const State& state) {
  std::mt19937 engine = libraryEngineAt(state, kWords);
  engine.discard(1);
  std::stringstream text;
  text << engine;
  State twisted;
  for (u32& word : twisted) {
    text >> word;
  }
  return twisted;
}

// The seeding rule in its plain form: the seed itself, then x *= 69069 from the seed
// made odd, 819 standing in for 0; word 623 stays 0 in a fresh generator.
State seededState(u32 seed) {
  State state{};
  state[0] = seed;
  u32 x = (seed == 0 ? 819 : seed) | 1;
  for (u32 k = 1; k < kWords - 1; ++k) {
    x *= 69069;
    state[k] = x;
  }
  return state;
}

// Differential test against the library generator: each reload is the library's
// twist followed by an XOR of 0x9908B0DF into the odd words, each output the
// library's tempering of a word; the first block after seeding has 623 words.
TEST(QouMersenneTwister, MatchesLibraryTwistAndTemperingBlockByBlock) {
  for (u32 seed : {555u, 1u, 0u, 0x80000000u, 0xFFFFFFFFu}) {
    QouMersenneTwister twister(seed);
    State state = seededState(seed);
    for (u32 block = 0; block < 3; ++block) {
      state = libraryTwist(state);
      for (u32 i = 1; i < kWords; i += 2) {
        state[i] ^= 0x9908B0DFu;
      }
      std::mt19937 tempering = libraryEngineAt(state, 0);
      u32 words = block == 0 ? kWords - 1 : kWords;
      for (u32 i = 0; i < words; ++i) {
        ASSERT_EQ(twister.next(), tempering()) << "seed " << seed << " block " << block << " word " << i;
      }
    }
  }
}

// The port must not fall back on the library generator: same seed, other numbers.
TEST(QouMersenneTwister, DiffersFromTheLibraryGeneratorForTheSameSeed) {
  for (u32 seed : {555u, 1u, 5489u}) {
    QouMersenneTwister twister(seed);
    std::mt19937 library(seed);
    u32 equal = 0;
    for (u32 i = 0; i < 1000; ++i) {
      equal += twister.next() == library() ? 1 : 0;
    }
    EXPECT_LT(equal, 3u) << "seed " << seed;
  }
}

TEST(QouMersenneTwister, FirstOutputsAreFrozen) {
  struct Golden {
    u32 seed;
    std::array<u32, 5> first;
  };
  const Golden goldens[] = {
      {555, {0xA7ED3970u, 0x4724A879u, 0x4A407D4Cu, 0x682AD627u, 0x0EC27029u}},
      {1, {0xE2450886u, 0x07DBBC16u, 0x81F0EEAFu, 0x1D996294u, 0xB07A203Cu}},
  };
  for (const Golden& golden : goldens) {
    QouMersenneTwister twister(golden.seed);
    for (u32 expected : golden.first) {
      EXPECT_EQ(twister.next(), expected) << "seed " << golden.seed;
    }
  }
}

// Only the top bit of word 0 reaches the twist, and 819 stands in for 0.
TEST(QouMersenneTwister, SeedsThatShareASequence) {
  const std::pair<u32, u32> pairs[] = {{0, 819}, {554, 555}, {0x7FFFFFFEu, 0x7FFFFFFFu},
                                       {0xFFFFFFFEu, 0xFFFFFFFFu}};
  for (auto [even, odd] : pairs) {
    QouMersenneTwister a(even);
    QouMersenneTwister b(odd);
    EXPECT_EQ(draw(a, 2000), draw(b, 2000)) << even << " and " << odd;
  }
  QouMersenneTwister low(2);
  QouMersenneTwister high(0x80000002u);
  EXPECT_NE(draw(low, 10), draw(high, 10));
}

// Seeding does not write word 623, so a used generator keeps its old word there.
// The first twist reads it first for word 226 (226 + 397 = 623); earlier outputs agree.
TEST(QouMersenneTwister, ReseedingKeepsTheOldLastWord) {
  QouMersenneTwister used(555);
  draw(used, 5000);
  used.seed(555);
  QouMersenneTwister fresh(555);
  std::vector<u32> again = draw(used, 300);
  std::vector<u32> first = draw(fresh, 300);
  for (u32 i = 0; i < 226; ++i) {
    ASSERT_EQ(again[i], first[i]) << "output " << i;
  }
  EXPECT_NE(again[226], first[226]);
}

TEST(QouMersenneTwister, SeedRestartsTheSequence) {
  QouMersenneTwister twister(1);
  draw(twister, 100);
  twister.seed(1);
  QouMersenneTwister twiceSeeded(1);
  twiceSeeded.seed(1);
  EXPECT_EQ(draw(twister, 1300), draw(twiceSeeded, 1300));
}

}  // namespace
