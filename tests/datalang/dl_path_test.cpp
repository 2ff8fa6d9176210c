/*
 * Checks how a path of names and indices is looked up and assigned in a tree of aggregates and
 * arrays. Short texts become component lists, which the tests hand to set() to store a value and
 * to find() to read it back. Reading adds no reference and set() leaves the caller's own in place,
 * so each test releases the atoms it constructed and nothing it looked up. A refused assignment
 * returns false, and a failed lookup gives a null atom.
 */
#include "libs/datalang/dl_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

using DlPathTest = DlLeakCheck;

// A path from a compact text: "a.b[2].c", "x[]" (no leading dot, no blanks).
class TestPath {
 public:
  explicit TestPath(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      if (text[at] == '.') {
        ++at;
      }
      if (text[at] == '[') {
        size_t end = text.find(']', at);
        std::string digits = text.substr(at + 1, end - at - 1);
        // Both vectors grow together, one entry per component. An index component has the shared
        // array name and its number, or QO_NONE for empty brackets; a named one has QO_NONE as its
        // index. "a.b[2].c" thus gives a, b, the array name and c, with the indices QO_NONE,
        // QO_NONE, 2 and QO_NONE.
        mNames.push_back(dlArrayComponentName());
        mIndices.push_back(digits.empty() ? QO_NONE : static_cast<u32>(std::stoul(digits)));
        at = end + 1;
        continue;
      }
      size_t end = text.find_first_of(".[", at);
      end = end == std::string::npos ? text.size() : end;
      mNames.push_back(QoSymbol(text.substr(at, end - at).c_str()));
      mIndices.push_back(QO_NONE);
      at = end;
    }
  }

  // The result points into this object's vectors, so it is valid only while the TestPath lives. A
  // temporary in a call argument lasts until the full expression ends, which covers the call.
  DlPath path() const { return DlPath{mNames.data(), mIndices.data(), static_cast<u32>(mNames.size())}; }
  operator DlPath() const { return path(); }

 private:
  std::vector<QoSymbol> mNames;
  std::vector<u32> mIndices;
};

DlAtom at(DlAtom from, const char* text) { return from.find(TestPath(text), true); }

TEST_F(DlPathTest, SetMakesTheContainersOnTheWay) {
  DlAtom root(DL_AGGREGATE);
  DlAtom value(1);
  EXPECT_TRUE(root.set(TestPath("a.b[2].c"), value, true));
  EXPECT_EQ(value.refCount(), 2u) << "the caller keeps its own reference";
  EXPECT_EQ(at(root, "a").type(), DL_AGGREGATE);
  DlAtom b = at(root, "a.b");
  ASSERT_EQ(b.type(), DL_ARRAY);
  // Storing at index 2 of a new array stretches its length to 3, but only one slot is filled.
  EXPECT_EQ(b.array()->length(), 3u);
  EXPECT_EQ(b.array()->count(), 1u);
  EXPECT_EQ(at(root, "a.b[2]").type(), DL_AGGREGATE);
  EXPECT_EQ(at(root, "a.b[2].c"), value);
  EXPECT_EQ(b.refCount(), 1u) << "only its container holds it";
  value.release();
  root.release();
}

TEST_F(DlPathTest, AppendAndWrongContainers) {
  DlAtom root(DL_AGGREGATE);
  DlAtom one(1);
  EXPECT_TRUE(root.set(TestPath("x[]"), one, true));
  EXPECT_TRUE(root.set(TestPath("x[]"), one, true));
  EXPECT_EQ(at(root, "x").array()->length(), 2u);
  EXPECT_TRUE(root.set(TestPath("list[][]"), one, true));
  EXPECT_EQ(at(root, "list[0][0]"), one);

  EXPECT_TRUE(root.set(TestPath("agg.k"), one, true));
  EXPECT_FALSE(root.set(TestPath("agg[]"), one, true)) << "an aggregate is no array";
  EXPECT_FALSE(root.set(TestPath("x.k"), one, true)) << "an array is no aggregate";
  EXPECT_FALSE(root.set(TestPath("agg.k.deeper"), one, true)) << "an integer on the way";
  EXPECT_FALSE(root.set(TestPath(""), one, true));
  EXPECT_FALSE(one.set(TestPath("k"), one, true));
  EXPECT_TRUE(at(root, "agg[0]").isNull());
  EXPECT_TRUE(at(root, "x.k").isNull());
  EXPECT_TRUE(at(root, "missing.k").isNull());
  EXPECT_EQ(at(root, ""), root);
  one.release();
  root.release();
}

TEST_F(DlPathTest, IndexBeyondTheCapStopsTheWay) {
  DlAtom root(DL_AGGREGATE);
  DlAtom one(1);
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  EXPECT_FALSE(root.set(TestPath("x[20000000].y"), one, true));
  EXPECT_EQ(capture.text(), "array index 20000000 is beyond the limit of 16777216 elements\n");
  // The array x is made before the index is refused, so it stays behind empty after the failed
  // assignment.
  EXPECT_EQ(at(root, "x").array()->length(), 0u);
  one.release();
  root.release();
}

// Lookups go through mimics; an assignment's last container must be an own member.
TEST_F(DlPathTest, MimicsAndLetterCase) {
  DlAtom base(DL_AGGREGATE);
  DlAtom one(1), two(2);
  EXPECT_TRUE(base.set(TestPath("b.c"), one, true));
  DlAtom derived(DL_AGGREGATE);
  derived.aggregate()->addMimic(base);
  EXPECT_EQ(at(derived, "b.c"), one);
  EXPECT_TRUE(derived.find(TestPath("B.C"), true).isNull());
  EXPECT_EQ(derived.find(TestPath("B.C"), false), one);

  // Further up, a container found through a mimic is written into.
  EXPECT_TRUE(derived.set(TestPath("b.d.e"), two, true));
  EXPECT_EQ(at(base, "b.d.e"), two);
  // Here b is the last container and derived finds it only in base, so derived gets a new b
  // holding just c. That b hides the one in base, and d with it.
  EXPECT_TRUE(derived.set(TestPath("b.c"), two, true));
  EXPECT_EQ(at(derived, "b.c"), two);
  EXPECT_EQ(at(base, "b.c"), one);
  EXPECT_TRUE(at(derived, "b.d").isNull()) << "derived has a b of its own now";
  for (DlAtom atom : {base, derived, one, two}) {
    atom.release();
  }
}

}  // namespace
