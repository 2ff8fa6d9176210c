// QouWeightedRandom: draws an index of a list of integer weights with probability
// proportional to its weight, in constant time, through Walker's alias table.
//
// The weights are first scaled in 32-bit fixed point so that they sum to exactly
// 2^32; the table then holds one entry less than there are non-zero weights (at least
// one entry). A draw takes two numbers from the source: the first picks an entry, the
// second decides between its two indices (a when it is at most the threshold, else
// b). A threshold of 0 therefore still yields a once in 2^32 draws.
//
// Edge cases: a list of one weight always draws 0; an empty list has no entries and
// draws 0 without touching the source; a list whose weights are all 0 draws its last
// index. Weights above 2^32 - 32768 overflow the fixed-point scaling; callers keep
// their weights small.
//
//   QoVector<u32> weights;  // {1, 2, 3, 4}
//   QouWeightedRandom chooser(weights, &twister);
//   u32 index = chooser.next();   // 3 four times in ten
//
// Not thread-safe; the source must outlive the chooser.
#pragma once

#include "libs/runtime/qo_vector.h"
#include "libs/runtime/qou_random.h"

class QoStream;

struct QouAliasEntry {
  u32 a;
  u32 b;
  u32 threshold;

  bool operator==(const QouAliasEntry&) const = default;
};

class QouWeightedRandom : public QouRandom {
 public:
  // Builds the table from weights. With used and amount the table is built from a
  // rescaled list instead: when amount exceeds the sum of used[0 .. count - 1], each
  // weight is scaled to its share of amount (amount halved until at most 0x10000, h
  // times) less used[i] >> h, floored at 0. used, when given, holds one value per weight.
  QouWeightedRandom(const QoVector<u32>& weights, QouRandom* source,
                    const u32* used = nullptr, u32 amount = 0);

  // Draws an index of the weight list.
  u32 next() override;

  u32 entryCount() const { return mTable.count(); }
  const QouAliasEntry& entry(u32 index) const { return mTable[index]; }

 private:
  void build(QoVector<u32>& weights);

  QoVector<QouAliasEntry> mTable;
  QouRandom* mSource;
};

// "table(" count "):\n", then per entry "a: " a ", b: " b ", p: " the threshold as a
// fraction of 2^32 in the stream's float format, "\n".
QoStream& operator<<(QoStream& stream, const QouWeightedRandom& chooser);
