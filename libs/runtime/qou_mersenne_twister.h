// QouMersenneTwister: the system's 32-bit generator. It runs the MT19937 twist and
// tempering, but seeds and reloads in its own way, so its sequences differ from the
// published generator's for every seed:
// - seeding keeps the seed itself in word 0 and fills words 1..622 by x *= 69069 from
//   the seed made odd (819 stands in for 0); word 623 is left as it was;
// - every reload XORs 0x9908B0DF into the odd words after the twist;
// - the first block after seeding delivers 623 words, every later block all 624.
// Consequences worth knowing: seeds 0 and 819 give the same sequence, as do an even
// seed and the odd seed above it (only the top bit of word 0 reaches the twist), and
// seeding a used generator again reproduces a fresh one's sequence only when its
// word 623 happens to be 0.
//
//   QouMersenneTwister twister(555);
//   twister.seed(static_cast<u32>(time(nullptr)));
//   u32 r = twister.next();
#pragma once

#include "libs/runtime/qou_random.h"

class QouMersenneTwister : public QouRandom {
 public:
  static constexpr u32 kStateWords = 624;

  // Zeroes the state, then seeds it.
  explicit QouMersenneTwister(u32 seed);

  u32 next() override;
  virtual void seed(u32 seed);

 private:
  void reload();

  u32 mState[kStateWords];
  u32 mPosition;   // index of the next state word to deliver
  u32 mRemaining;  // words left before the next reload
};
