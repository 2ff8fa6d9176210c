// QouRandom: the abstract source of 32-bit random numbers. Generators derive from it
// and supply next; next64 and below are built on next, so every source yields the same
// sequence of wider numbers from the same 32-bit draws.
//
//   QouMersenneTwister twister(555);
//   u64 index = twister.below(count);   // uniform in [0, count)
#pragma once

#include "libs/runtime/qo_types.h"

class QouRandom {
 public:
  virtual ~QouRandom() = default;

  // The next 32-bit number of the source.
  virtual u32 next() = 0;
  // Two calls of next: the first gives the high 32 bits, the second the low 32 bits.
  virtual u64 next64();

  // A number in [0, n); 0 for n = 0. Below 0xFFFFFFFF one draw scaled by n (the high
  // half of next * n). From 0xFFFFFFFF up two draws r1, r2 (in that order) give the high
  // 64 bits of n * (r2 * 2^32 + r1) less the carries of the low partial products,
  // which keeps the result below n.
  u64 below(u64 n);
};
