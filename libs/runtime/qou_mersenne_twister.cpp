#include "libs/runtime/qou_mersenne_twister.h"

#include <cstring>

namespace {

constexpr u32 kShift = 397;            // the twist's middle distance
constexpr u32 kMatrix = 0x9908B0DFu;   // the twist matrix's bottom row
constexpr u32 kUpperBit = 0x80000000u;
constexpr u32 kLowerBits = 0x7FFFFFFFu;
constexpr u32 kSeedMultiplier = 69069;
constexpr u32 kZeroSeedStandIn = 819;

u32 temper(u32 y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  return y ^ (y >> 18);
}

}  // namespace

QouMersenneTwister::QouMersenneTwister(u32 seed) : mPosition(0), mRemaining(0) {
  std::memset(mState, 0, sizeof(mState));
  this->seed(seed);
}

void QouMersenneTwister::seed(u32 seed) {
  mState[0] = seed;
  u32 x = (seed == 0 ? kZeroSeedStandIn : seed) | 1;
  for (u32 k = 1; k < kStateWords - 1; ++k) {
    x *= kSeedMultiplier;
    mState[k] = x;
  }
  mRemaining = 0;
  reload();
}

// The twist runs in place in index order, so words before i are already new when the
// wrap-around reaches them.
void QouMersenneTwister::reload() {
  for (u32 i = 0; i < kStateWords; ++i) {
    u32 j = (i + 1) % kStateWords;
    u32 m = (i + kShift) % kStateWords;
    u32 y = (mState[i] & kUpperBit) | (mState[j] & kLowerBits);
    mState[i] = mState[m] ^ (y >> 1) ^ ((y & 1) != 0 ? kMatrix : 0);
  }
  for (u32 i = 1; i < kStateWords; i += 2) {
    mState[i] ^= kMatrix;
  }
  mPosition = 0;
  mRemaining = kStateWords - 1;
}

u32 QouMersenneTwister::next() {
  if (mRemaining == 0) {
    reload();
  } else {
    --mRemaining;
  }
  return temper(mState[mPosition++]);
}
