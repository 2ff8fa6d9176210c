// Written DL text read back by the parser gives the same tree, and the plain identifier
// reader agrees with the parser. These tests need the parser, so they build once it is
// part of the library.
#if __has_include("libs/datalang/dl_parse.h")

#include <gtest/gtest.h>

#include <climits>
#include <functional>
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

// Same types and values, members in the same order, arrays with the same holes; mimics
// are not compared.
bool sameTree(DlAtom a, DlAtom b) {
  // Sharing is not compared either: one container reached twice equals two separate copies. The
  // recursion has no cycle check, so both trees must be acyclic.
  if (a.type() != b.type()) {
    return false;
  }
  switch (a.type()) {
    case DL_INVALID:
      return true;
    case DL_FLOAT:
      return a.floatValue() == b.floatValue();
    case DL_INTEGER:
      return a.intValue() == b.intValue();
    case DL_STRING:
      return a.symbolValue() == b.symbolValue();
    case DL_BOOLEAN:
      return a.boolValue() == b.boolValue();
    case DL_AGGREGATE: {
      const DlAggregate& x = *a.aggregate();
      const DlAggregate& y = *b.aggregate();
      if (x.memberCount() != y.memberCount()) {
        return false;
      }
      // i and j walk the used slots of each side separately, since unused slots may lie in
      // different places. With x using slots 0 and 2 and y using 0 and 1, the pairs are 0-0 and
      // 2-1. The equal member counts keep the inner loop from running off y: whenever x has
      // another member, y has one left too.
      u32 j = 0;
      for (u32 i = 0; i < x.slotCount(); ++i) {
        if (!x.isSlotUsed(i)) {
          continue;
        }
        while (!y.isSlotUsed(j)) {
          ++j;
        }
        if (x.nameAt(i) != y.nameAt(j) || !sameTree(x.valueAt(i), y.valueAt(j))) {
          return false;
        }
        ++j;
      }
      return true;
    }
    case DL_ARRAY: {
      const DlArray& x = *a.array();
      const DlArray& y = *b.array();
      if (x.length() != y.length()) {
        return false;
      }
      for (u32 i = 0; i < x.length(); ++i) {
        if (!sameTree(x.get(i), y.get(i))) {
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// Writes root, parses the text into a new root and expects no error and the same tree.
void expectRoundTrip(DlAtom root) {
  std::string text = written(root);
  DlAtom back(DL_AGGREGATE);
  // dlParse() is given no target: what it reads lands in the current root, so back must be pushed
  // first, and popped before it is released.
  dlPushRoot(&back);
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  u32 errors = dlParse(text.c_str(), QoSymbol("round trip"));
  dlPopRoot();
  EXPECT_EQ(errors, 0u) << text << "\n" << capture.text();
  EXPECT_TRUE(sameTree(root, back)) << text << "\n--- read back as ---\n" << written(back);
  back.release();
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
        // Index 2 leaves a hole at 1. The array holds its own reference to the value, so the local
        // one is released.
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
    expectRoundTrip(root);
    root.release();
  }
  shared.release();
}

// Random trees whose containers are often shared between places (never cyclic), with
// holes, NULL members and mimics; floats in quarters, which two decimals keep exactly.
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
    // From depth 4 on only the four scalar kinds are drawn, which ends the recursion; a container
    // made earlier can still turn up there through the branch above.
    switch (pick(depth > 3 ? 4 : 6)) {
      case 0:
        return DlAtom(static_cast<int>(mRandom()));
      case 1:
        return DlAtom(text().c_str());
      case 2:
        return DlAtom(pick(2) == 0);
      case 3:
        // The cast to int comes before the subtraction, as unsigned arithmetic would wrap for
        // draws below 10000. Values run from -2500 to 2499.75; a draw of 10001 gives 0.25.
        return DlAtom(static_cast<float>(static_cast<int>(pick(20000)) - 10000) / 4.0f);
      case 4:
        return made(aggregate(depth));
      default:
        return made(array(depth));
    }
  }

 private:
  u32 pick(u32 n) { return mRandom() % n; }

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
      // One time in six the element goes one past the end: at length 2 it lands at index 3,
      // leaving a hole at 2 and a length of 4.
      array.array()->set(pick(6) == 0 ? array.array()->length() + 1 : QO_NONE, element);
      element.release();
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
  // The loop stops at the first failing seed, which the trace names; the same seed builds the same
  // tree again.
  for (u32 seed = 0; seed < 2000 && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    RandomTrees random(seed);
    DlAtom root(DL_AGGREGATE);
    for (u32 i = 0; i < 1 + seed % 5; ++i) {
      dlTestPut(root, ("k" + std::to_string(i)).c_str(), random.value(0));
    }
    expectRoundTrip(root);
    root.release();
  }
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
