#include "libs/runtime/qou_weighted_random.h"

#include "libs/runtime/qo_stream.h"

namespace {

constexpr u32 kFullWeight = 0xFFFFFFFFu;

u32 countNonZero(const QoVector<u32>& weights) {
  u32 nonZero = 0;
  for (u32 w : weights) {
    nonZero += w != 0 ? 1 : 0;
  }
  return nonZero;
}

// The first shift of 0, 8, 16, 24 whose scaled sum reaches 65535 (24 when none does),
// so that small integer weights keep enough bits through the 16-bit rounding below.
u32 chooseShift(const QoVector<u32>& weights, u32& scaledSum) {
  for (u32 shift = 0; shift <= 24; shift += 8) {
    scaledSum = 0;
    for (u32 w : weights) {
      scaledSum += (w << shift) >> 8;
    }
    if (scaledSum >= 65535 || shift == 24) {
      return shift;
    }
  }
  return 24;
}

// Scales the weights in place so that they sum to exactly 2^32 (0 modulo 2^32). With
// one non-zero weight it becomes 0xFFFFFFFF; with none nothing changes.
void normalize(QoVector<u32>& weights) {
  u32 nonZero = countNonZero(weights);
  if (nonZero == 0) {
    return;
  }
  if (nonZero == 1) {
    for (u32& w : weights) {
      w = w != 0 ? kFullWeight : 0;
    }
    return;
  }
  u32 scaledSum = 0;
  u32 shift = chooseShift(weights, scaledSum);
  u32 divisor = (scaledSum + 2047) >> 12;
  // Only a sum wrapped by weights near 2^32 can give 0 here; never divide by it.
  u32 factor = 0x10000000u / (divisor == 0 ? 1 : divisor);
  u32 total = 0;
  u32 largest = 0;
  for (u32 i = 0; i < weights.count(); ++i) {
    weights[i] = (((weights[i] << shift) + 32767) >> 16) * factor;
    total += weights[i];
    if (weights[i] > weights[largest]) {
      largest = i;
    }
  }
  // The rounding error goes to the largest weight, so the sum is exactly 2^32.
  weights[largest] -= total;
}

// The rescaled list of the used/amount form.
void rescale(QoVector<u32>& weights, const u32* used, u32 amount) {
  u32 halvings = 0;
  while (amount > 0x10000) {
    amount >>= 1;
    ++halvings;
  }
  for (u32 i = 0; i < weights.count(); ++i) {
    u64 share = (((weights[i] >> 1) + 0x3FFFu) >> 15) * static_cast<u64>(amount);
    u32 target = static_cast<u32>((share + 0x7FFF) >> 16);
    u32 spent = used[i] >> halvings;
    weights[i] = target > spent ? target - spent : 0;
  }
}

bool amountExceedsUsed(u32 count, const u32* used, u32 amount) {
  u64 sum = 0;
  for (u32 i = 0; i < count; ++i) {
    sum += used[i];
  }
  return amount > sum;
}

}  // namespace

QouWeightedRandom::QouWeightedRandom(const QoVector<u32>& weights, QouRandom* source,
                                     const u32* used, u32 amount)
    : mSource(source) {
  QoVector<u32> scratch(weights);
  if (used != nullptr && amountExceedsUsed(scratch.count(), used, amount)) {
    rescale(scratch, used, amount);
  }
  build(scratch);
}

// Walker's method: each entry pairs a weight below one unit (small) with one that can
// give it the rest of a unit (large), which then shrinks by that rest.
void QouWeightedRandom::build(QoVector<u32>& w) {
  u32 count = w.count();
  if (count == 0) {
    return;
  }
  if (count == 1) {
    mTable.push_back({0, 0, 0});
    return;
  }
  normalize(w);
  u32 nonZero = countNonZero(w);
  u32 n = (nonZero < 2 ? 2 : nonZero) - 1;
  u32 unit = kFullWeight / n;
  u32 last = count - 1;
  u32 small = 0;
  u32 large = 0;
  for (u32 i = 0; i < n; ++i) {
    while (small < last && (w[small] == 0 || w[small] >= unit)) {
      ++small;
    }
    if (w[small] >= unit) {
      small = 0;
      while (small < last && w[small] >= unit) {
        ++small;
      }
    }
    while (large < last && (large == small || w[large] / 2 + w[small] / 2 < unit / 2)) {
      ++large;
    }
    QouAliasEntry entry{small, large, 0};
    if (small != large) {
      bool saturates = static_cast<u64>(w[small] / 2) * n >= 0x80000000ull;
      entry.threshold = saturates ? kFullWeight : w[small] * n;
      w[large] += w[small] - unit;
    }
    mTable.push_back(entry);
    w[small] = 0;
    if (large < small && w[large] < unit) {
      small = large;
    } else if (small < last) {  // stays inside the list whatever the weights
      ++small;
    }
  }
}

u32 QouWeightedRandom::next() {
  u32 n = mTable.count();
  if (n == 0) {
    return 0;
  }
  u64 r1 = mSource->next();
  const QouAliasEntry& chosen = mTable[static_cast<u32>((r1 * n) >> 32)];
  u32 r2 = mSource->next();
  return r2 <= chosen.threshold ? chosen.a : chosen.b;
}

QoStream& operator<<(QoStream& stream, const QouWeightedRandom& chooser) {
  stream << "table(" << chooser.entryCount() << "):\n";
  for (u32 i = 0; i < chooser.entryCount(); ++i) {
    const QouAliasEntry& entry = chooser.entry(i);
    float p = static_cast<float>(entry.threshold) * 0x1p-32f;
    stream << "a: " << entry.a << ", b: " << entry.b << ", p: " << p << "\n";
  }
  return stream;
}
