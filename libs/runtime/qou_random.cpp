#include "libs/runtime/qou_random.h"

namespace {

u64 high32(u64 product) {
  return product >> 32;
}

}  // namespace

u64 QouRandom::next64() {
  u64 high = next();
  u64 low = next();
  return (high << 32) | low;
}

u64 QouRandom::below(u64 n) {
  if (n < 0xFFFFFFFFull) {
    return high32(static_cast<u64>(next()) * n);
  }
  u64 r1 = next();
  u64 r2 = next();
  u64 nHigh = n >> 32;
  u64 nLow = n & 0xFFFFFFFFull;
  return nHigh * r2 + high32(nLow * r2) + high32(nHigh * r1);
}
