// Written DL text read back by the parser gives the same tree, and the plain identifier
// reader agrees with the parser. These tests need the parser, so they build once it is
// part of the library.
#if __has_include("libs/datalang/dl_parse.h")

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "libs/datalang/dl_identifier.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/datalang/dl_writer.h"
#include "libs/runtime/qo_cbuf.h"
#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

using DlWriterRoundTripTest = DlLeakCheck;

std::string written(DlAtom atom) {
  QoCbuf text;
  atom.write(text);
  return text.buffer();
}

// Two trees with the same types and values, members in the same order and arrays with
// the same holes; with sameShape, also the same sharing of containers (a container met
// in two places of one tree is one container in the other too) and the same mimics,
// leaving out those of one that live outside it.
class TreeComparison {
 public:
  explicit TreeComparison(bool sameShape) : mSameShape(sameShape) {}

  bool equal(DlAtom a, DlAtom b) { return same(a, b) && (!mSameShape || sameMimics()); }

 private:
  bool same(DlAtom a, DlAtom b) {
    if (a.type() != b.type()) {
      return false;
    }
    switch (a.type()) {
      case DL_INVALID:
        return true;
      case DL_FLOAT:
        return a.floatValue() == b.floatValue() || (std::isnan(a.floatValue()) && std::isnan(b.floatValue()));
      case DL_INTEGER:
        return a.intValue() == b.intValue();
      case DL_STRING:
        return a.symbolValue() == b.symbolValue();
      case DL_BOOLEAN:
        return a.boolValue() == b.boolValue();
      case DL_AGGREGATE:
      case DL_ARRAY:
        return sameContainer(a, b);
    }
    return false;
  }

  // Containers met before are compared by identity.
  bool sameContainer(DlAtom a, DlAtom b) {
    auto seenA = mPairs.find(a.id());
    auto seenB = mBack.find(b.id());
    if (seenA != mPairs.end() || seenB != mBack.end()) {
      return !mSameShape || (seenA != mPairs.end() && seenA->second == b.id() && seenB != mBack.end());
    }
    mPairs[a.id()] = b.id();
    mBack[b.id()] = a.id();
    return a.type() == DL_ARRAY ? sameElements(*a.array(), *b.array()) : sameMembers(a, b);
  }

  bool sameElements(const DlArray& x, const DlArray& y) {
    if (x.length() != y.length()) {
      return false;
    }
    for (u32 i = 0; i < x.length(); ++i) {
      if (!same(x.get(i), y.get(i))) {
        return false;
      }
    }
    return true;
  }

  bool sameMembers(DlAtom a, DlAtom b) {
    const DlAggregate& x = *a.aggregate();
    const DlAggregate& y = *b.aggregate();
    if (x.memberCount() != y.memberCount()) {
      return false;
    }
    mAggregates.emplace_back(a, b);
    u32 j = 0;
    for (u32 i = 0; i < x.slotCount(); ++i) {
      if (!x.isSlotUsed(i)) {
        continue;
      }
      while (!y.isSlotUsed(j)) {
        ++j;
      }
      if (x.nameAt(i) != y.nameAt(j) || !same(x.valueAt(i), y.valueAt(j))) {
        return false;
      }
      ++j;
    }
    return true;
  }

  bool sameMimics() const {
    for (const auto& [a, b] : mAggregates) {
      std::vector<u32> expected;
      for (u32 i = 0; i < a.aggregate()->mimicCount(); ++i) {
        auto in = mPairs.find(a.aggregate()->mimic(i).id());
        if (in != mPairs.end()) {
          expected.push_back(in->second);
        }
      }
      std::vector<u32> got;
      for (u32 i = 0; i < b.aggregate()->mimicCount(); ++i) {
        got.push_back(b.aggregate()->mimic(i).id());
      }
      if (expected != got) {
        return false;
      }
    }
    return true;
  }

  bool mSameShape;
  std::map<u32, u32> mPairs;
  std::map<u32, u32> mBack;
  std::vector<std::pair<DlAtom, DlAtom>> mAggregates;
};

bool sameTree(DlAtom a, DlAtom b, bool sameShape = false) { return TreeComparison(sameShape).equal(a, b); }

// Writes root and parses the text into a new root, which must hold the same values
// without a report; when the write says it is complete, also the same sharing and
// mimics. True when it was complete.
bool expectRoundTrip(DlAtom root) {
  QoCbuf text;
  bool complete = false;
  {
    QoCaptureSink writerErrors(qoErr, QoCaptureSink::kSilence);
    complete = root.write(text);
  }
  DlAtom back(DL_AGGREGATE);
  dlPushRoot(&back);
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  u32 errors = dlParse(text.data(), QoSymbol("round trip"));
  dlPopRoot();
  EXPECT_EQ(errors, 0u) << text.data() << "\n" << capture.text();
  EXPECT_TRUE(sameTree(root, back, complete)) << text.data() << "\n--- read back as ---\n" << written(back);
  back.release();
  return complete;
}

// Takes over the reference of each value passed in, so callers can build values in place and
// release only the returned aggregate.
DlAtom aggregateOf(std::initializer_list<std::pair<const char*, DlAtom>> members) {
  DlAtom aggregate(DL_AGGREGATE);
  for (const auto& [name, value] : members) {
    dlTestPut(aggregate, name, value);
  }
  return aggregate;
}

// Unlike dlTestPut(), leaves the caller's reference alone: the aggregate takes one of its own, so
// the same value can go into several places.
void share(DlAtom aggregate, const char* name, DlAtom value) { aggregate.aggregate()->set(QoSymbol(name), value); }

TEST_F(DlWriterRoundTripTest, EveryKindOfValueAndReference) {
  DlAtom shared = aggregateOf({{"v", DlAtom(1)}});
  const std::function<DlAtom()> cases[] = {
      [] {
        return aggregateOf({{"i", DlAtom(42)},
                            {"m", DlAtom(INT_MIN)},
                            {"f", DlAtom(1.25f)},
                            {"s", DlAtom("say \"hi\"\n\t\\ \x01"
                                         "2\xe9")},
                            {"t", DlAtom(true)},
                            {"n", DlAtom()}});
      },
      [] {
        DlAtom holes = dlTestArray({DlAtom(1)});
        DlAtom three(3);
        holes.array()->set(2, three);
        three.release();
        return aggregateOf({{"h", holes},
                            {"b", aggregateOf({{"c", DlAtom("x")}})},
                            {"d", dlTestArray({dlTestArray({DlAtom(1)}), DlAtom(2), aggregateOf({{"x", DlAtom(1)}})})}});
      },
      [&] {
        DlAtom root(DL_AGGREGATE);
        share(root, "x", shared);
        share(root, "y", shared);
        DlAtom inner(DL_AGGREGATE);
        share(inner, "p", shared);
        share(inner, "q", shared);
        DlAtom deeper(DL_AGGREGATE);
        share(deeper, "r", shared);
        dlTestPut(inner, "c", deeper);
        dlTestPut(root, "b", inner);
        DlAtom list(DL_ARRAY);
        list.array()->set(QO_NONE, shared);
        list.array()->set(3, shared);
        dlTestPut(root, "l", list);
        DlAtom derived = aggregateOf({{"own", DlAtom(3)}});
        derived.aggregate()->addMimic(shared);
        dlTestPut(root, "d", derived);
        return root;
      },
  };
  for (const auto& build : cases) {
    DlAtom root = build();
    EXPECT_TRUE(expectRoundTrip(root));
    root.release();
  }
  shared.release();
}

DlAtom parsed(const char* text) {
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  EXPECT_EQ(dlParse(text, QoSymbol("t.dl")), 0u) << text;
  dlPopRoot();
  return root;
}

// Trees that once were written so that they did not read back, or read back changed.
TEST_F(DlWriterRoundTripTest, HolesInfinitiesAndSharedElements) {
  struct Case {
    const char* mText;
    const char* mWritten;  // null: not compared
  };
  const Case cases[] = {
      {"x = [null]; y = { z = [null, null]; }; w = x;",
       "\nx = [ null ];\n\ny =\n{\n   z = [ null, null ];\n};\nw = x;"},
      {"a = [1, [2, null], null]; b = a[1]; c = [1, null, 3];", nullptr},
      {"i = (1e38 * 10.0); j = -i; n = i - i; k = [i, 1.5];",
       "\ni = (1e38 * 10.0);\nj = -(1e38 * 10.0);\nn = ((1e38 * 10.0) - (1e38 * 10.0));\nk = [ (1e38 * 10.0),   1.50 ];"},
      {"base = { k = 1; }; l = [base, base]; m = { x = [ .base, { y = .base; } ]; };", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mText);
    DlAtom root = parsed(c.mText);
    if (c.mWritten != nullptr) {
      EXPECT_EQ(written(root), c.mWritten);
    }
    EXPECT_TRUE(expectRoundTrip(root));
    root.release();
  }
}

// The mimicked place is written after the aggregate that mimics it: no mimic line can
// name it there, and the write says so.
TEST_F(DlWriterRoundTripTest, AMimicThatCannotBeNamedFailsTheWrite) {
  DlAtom root = parsed("t = { k = 1; }; d = { mimic .t; }; base = t; t = null;");
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  QoCbuf text;
  EXPECT_FALSE(root.write(text));
  EXPECT_EQ(capture.text(), "DL writer: 1 mimics of written places could not be named where they stand; left out\n");
  root.release();
}

// Random trees whose containers are often shared between places (never cyclic), with
// holes (trailing ones too), NULL members, mimics and infinities.
class RandomTrees {
 public:
  explicit RandomTrees(u32 seed) : mRandom(seed) {}

  ~RandomTrees() {
    for (DlAtom atom : mMade) {
      atom.release();
    }
  }

  // A new reference owned by the caller.
  DlAtom value(u32 depth) {
    if (!mMade.empty() && pick(4) == 0) {
      DlAtom again = mMade[pick(static_cast<u32>(mMade.size()))];
      again.incRef();
      return again;
    }
    switch (pick(depth > 3 ? 4 : 6)) {
      case 0:
        return DlAtom(static_cast<int>(mRandom()));
      case 1:
        return DlAtom(text().c_str());
      case 2:
        return DlAtom(pick(2) == 0);
      case 3:
        return DlAtom(number());
      case 4:
        return made(aggregate(depth));
      default:
        return made(array(depth));
    }
  }

 private:
  u32 pick(u32 n) { return mRandom() % n; }

  // Quarters, which two decimals keep exactly, and now and then an infinity or NaN.
  float number() {
    switch (pick(12)) {
      case 0:
        return std::numeric_limits<float>::infinity();
      case 1:
        return -std::numeric_limits<float>::infinity();
      case 2:
        return std::numeric_limits<float>::quiet_NaN();
      default:
        return static_cast<float>(static_cast<int>(pick(20000)) - 10000) / 4.0f;
    }
  }

  std::string text() {
    std::string text;
    for (u32 n = pick(6); n > 0; --n) {
      // Bytes run from 1 to 255, as a zero would end the string early where it is passed on
      // through c_str().
      text += static_cast<char>(1 + pick(255));
    }
    return text;
  }

  DlAtom aggregate(u32 depth) {
    DlAtom aggregate(DL_AGGREGATE);
    for (u32 n = pick(4); n > 0; --n) {
      // Only six names are in use, so a later member can replace an earlier one of the same name.
      std::string name = "m" + std::to_string(pick(6));
      if (pick(8) == 0) {
        aggregate.aggregate()->set(QoSymbol(name.c_str()), DlAtom());
      } else {
        dlTestPut(aggregate, name.c_str(), value(depth + 1));
      }
    }
    if (!mMade.empty() && pick(5) == 0) {
      DlAtom mimic = mMade[pick(static_cast<u32>(mMade.size()))];
      if (mimic.type() == DL_AGGREGATE) {
        aggregate.aggregate()->addMimic(mimic);
      }
    }
    return aggregate;
  }

  DlAtom array(u32 depth) {
    DlAtom array(DL_ARRAY);
    for (u32 n = pick(4); n > 0; --n) {
      DlAtom element = value(depth + 1);
      array.array()->set(pick(6) == 0 ? array.array()->length() + 1 : QO_NONE, element);
      element.release();
    }
    // Trailing holes, and so now and then an array of holes only.
    if (pick(4) == 0) {
      array.array()->set(array.array()->length() + pick(3), DlAtom());
    }
    return array;
  }

  // Keeps a reference of its own, so that a member replaced later cannot free it.
  DlAtom made(DlAtom container) {
    // A container gets here only once it is filled, so nothing inside it can refer back to it,
    // which keeps the trees acyclic. The added reference belongs to mMade and is dropped by the
    // destructor.
    container.incRef();
    mMade.push_back(container);
    return container;
  }

  std::mt19937 mRandom;
  std::vector<DlAtom> mMade;
};

TEST_F(DlWriterRoundTripTest, RandomSharedTrees) {
  u32 complete = 0;
  const u32 kTrees = 2000;
  for (u32 seed = 0; seed < kTrees && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    RandomTrees random(seed);
    DlAtom root(DL_AGGREGATE);
    for (u32 i = 0; i < 1 + seed % 5; ++i) {
      dlTestPut(root, ("k" + std::to_string(i)).c_str(), random.value(0));
    }
    complete += expectRoundTrip(root) ? 1 : 0;
    root.release();
  }
  // Sharing and mimics are compared only for a complete write, so most must be.
  EXPECT_GT(complete, kTrees * 3 / 4) << complete;
}

TEST_F(DlWriterRoundTripTest, PlainIdentifierReaderAgreesWithTheParser) {
  // The texts cover a leading dot, empty brackets, leading zeros, an index too large for 32 bits
  // and names that begin like keywords. Prefixing "mimic" turns each into a statement whose
  // identifier the parser delivers in parsed.
  for (const char* text : {"port", ".server[0].data_url", "x[]", "a[1][]", "a-b.c_d9._e", "a[007]", "a[99999999999]",
                           "nullx.truex", "a.DL_ARRAY", "a.b[3]xyz"}) {
    SCOPED_TRACE(text);
    DlIdentifier parsed;
    std::string statement = std::string("mimic ") + text;
    QoSourcePos position{QoSymbol(), 0};
    EXPECT_EQ(dlParseText(statement.c_str(), &position, &parsed), 0u);
    EXPECT_EQ(DlIdentifier(text), parsed);
  }
}

}  // namespace

#endif
