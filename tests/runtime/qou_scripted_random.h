// A QouRandom that hands out a fixed script of numbers and counts the draws, so tests
// can pin which number a consumer uses for what.
#pragma once

#include <initializer_list>
#include <vector>

#include "libs/runtime/qou_random.h"

class QouScriptedRandom : public QouRandom {
 public:
  QouScriptedRandom(std::initializer_list<u32> script) : mScript(script) {}

  // Repeats the script from its start when it runs out.
  u32 next() override { return mScript[mDraws++ % mScript.size()]; }

  u32 draws() const { return mDraws; }

 private:
  std::vector<u32> mScript;
  u32 mDraws = 0;
};
