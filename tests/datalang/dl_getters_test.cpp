#include "libs/datalang/dl_getters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_regex.h"
#include "tests/datalang/dl_leak_check.h"

namespace {

// A root with one member of every type:
//   i = 7; neg = -1; f = 2.5; s = "text"; e = ""; b = true; n = null;
//   l = ["a", 1, <hole>, "b"]; g = { x = 1; };
class DlGettersTest : public DlLeakCheck {
 protected:
  // The base class takes its live counts first, so the root and its members built below count as
  // atoms that must be gone by the check in TearDown.
  void SetUp() override {
    DlLeakCheck::SetUp();
    mRoot = DlAtom(DL_AGGREGATE);
    dlTestPut(mRoot, "i", DlAtom(7));
    dlTestPut(mRoot, "neg", DlAtom(-1));
    dlTestPut(mRoot, "f", DlAtom(2.5f));
    dlTestPut(mRoot, "s", DlAtom("text"));
    dlTestPut(mRoot, "e", DlAtom(""));
    dlTestPut(mRoot, "b", DlAtom(true));
    dlTestPut(mRoot, "n", DlAtom());
    DlAtom list = dlTestArray({DlAtom("a"), DlAtom(1)});
    DlAtom last("b");
    // Elements 0 and 1 are filled, so storing at 3 leaves index 2 as the hole that the key l[2]
    // reads.
    list.array()->set(3, last);
    last.release();
    dlTestPut(mRoot, "l", list);
    DlAtom group(DL_AGGREGATE);
    dlTestPut(group, "x", DlAtom(1));
    dlTestPut(mRoot, "g", group);
  }

  void TearDown() override {
    // The root goes before the base check: its release frees the members too, since the containers
    // hold the only references to them.
    mRoot.release();
    DlLeakCheck::TearDown();
  }

  DlAtom mRoot;
};

std::string number(double value) {
  char text[32];
  // %g drops trailing zeros, so 2.5 prints as "2.5" and not with six decimals as std::to_string
  // would give.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Each getter run with a preset default; the result is "!" on false, then the output
// (read after the getter has run).
using Getter = std::function<std::string(DlAtom root, const char* key)>;

std::string mark(bool ok, const std::string& output) { return (ok ? "" : "!") + output; }

// An empty string still brings its comma: "pre" followed by "" gives "pre,", so an appended empty
// entry stays visible.
template <typename List>
std::string joined(const List& list) {
  std::string text;
  for (u32 i = 0; i < list.count(); ++i) {
    text += (i == 0 ? "" : ",") + std::string(list[i]);
  }
  return text;
}

const Getter kGetters[] = {
    [](DlAtom root, const char* key) {
      i32 out = 99;
      bool ok = dlGetInt(root, key, out);
      return mark(ok, std::to_string(out));
    },
    [](DlAtom root, const char* key) {
      u32 out = 99;
      bool ok = dlGetUInt(root, key, out);
      return mark(ok, std::to_string(out));
    },
    [](DlAtom root, const char* key) {
      float out = 9.5f;
      bool ok = dlGetFloat(root, key, out);
      return mark(ok, number(out));
    },
    [](DlAtom root, const char* key) {
      bool out = false;
      bool ok = dlGetBool(root, key, out);
      return mark(ok, out ? "1" : "0");
    },
    [](DlAtom root, const char* key) {
      QoSymbol out("dflt");
      bool ok = dlGetSymbol(root, key, out);
      return mark(ok, out.text());
    },
    [](DlAtom root, const char* key) {
      // The preset shows that failure empties the buffer: the failing rows expect "!" and not
      // "!old".
      QoCbuf out("old");
      bool ok = dlGetString(root, key, out);
      return mark(ok, out.buffer());
    },
    [](DlAtom root, const char* key) {
      QoVector<const char*> out;
      // The preset entry shows that the list getters append: key l gives "pre,a,b", with the
      // integer and the hole passed over, and a failure leaves "!pre".
      out.push_back("pre");
      bool ok = dlGetStringList(root, key, out);
      return mark(ok, joined(out));
    },
    [](DlAtom root, const char* key) {
      QoVector<QoSymbol> symbols;
      symbols.push_back(QoSymbol("pre"));
      bool ok = dlGetSymbolList(root, key, symbols);
      QoVector<const char*> out;
      for (QoSymbol symbol : symbols) {
        out.push_back(symbol.text());
      }
      return mark(ok, joined(out));
    },
    [](DlAtom root, const char* key) {
      QoOwnedVector<QoRegex> out;
      bool ok = dlGetRegexList(root, key, out);
      return mark(ok, "+" + std::to_string(out.count()));
    },
};

// Columns: Int, UInt, Float, Bool, Symbol, String, StringList, SymbolList, RegexList.
TEST_F(DlGettersTest, EachGetterAgainstEachType) {
  struct Row {
    const char* mKey;
    const char* mResults[9];
  };
  const Row rows[] = {
      {"i", {"7", "7", "7", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"neg", {"-1", "4294967295", "-1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"f", {"!99", "!99", "2.5", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"s", {"!99", "!99", "!9.5", "!0", "text", "text", "pre,text", "pre,text", "+1"}},
      {"e", {"!99", "!99", "!9.5", "!0", "", "", "pre,", "pre,", "+1"}},
      {"b", {"!99", "!99", "!9.5", "1", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"l", {"!99", "!99", "!9.5", "!0", "!dflt", "!", "pre,a,b", "pre,a,b", "+2"}},
      {"l[0]", {"!99", "!99", "!9.5", "!0", "a", "a", "pre,a", "pre,a", "+1"}},
      {"l[1]", {"1", "1", "1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"l[2]", {"!99", "!99", "!9.5", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"g", {"!99", "!99", "!9.5", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"g.x", {"1", "1", "1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"n", {"!99", "!99", "!9.5", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"missing", {"!99", "!99", "!9.5", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"i.deeper", {"!99", "!99", "!9.5", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"I", {"!99", "!99", "!9.5", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      // Not in the plain form: read by the full identifier reader.
      {"g.x ", {"1", "1", "1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"l[0+1]", {"1", "1", "1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"l[0x1]", {"1", "1", "1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"l [1]", {"1", "1", "1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
      {"(g).x", {"1", "1", "1", "!0", "!dflt", "!", "!pre", "!pre", "!+0"}},
  };
  for (const Row& row : rows) {
    for (u32 getter = 0; getter < 9; ++getter) {
      SCOPED_TRACE(std::string(row.mKey) + ", getter " + std::to_string(getter));
      EXPECT_EQ(kGetters[getter](mRoot, row.mKey), row.mResults[getter]);
    }
  }
}

// The prebuilt-identifier forms resolve the same way as the text forms.
TEST_F(DlGettersTest, IdentifierFormsAgreeWithTextForms) {
  for (const char* key : {"i", "l[1]", "g.x", "f", "s", "missing"}) {
    SCOPED_TRACE(key);
    DlIdentifier identifier(key);
    i32 byText = 99;
    // Both outputs start from the same preset, so the comparison also holds for a failing key such
    // as missing, where neither form may change its output differently.
    i32 byIdentifier = 99;
    EXPECT_EQ(dlGetInt(mRoot, key, byText), dlGetInt(mRoot, identifier, byIdentifier));
    EXPECT_EQ(byText, byIdentifier);
    float floatByText = 9.5f;
    float floatByIdentifier = 9.5f;
    EXPECT_EQ(dlGetFloat(mRoot, key, floatByText), dlGetFloat(mRoot, identifier, floatByIdentifier));
    EXPECT_EQ(floatByText, floatByIdentifier);
    QoCbuf stringByText("x");
    QoCbuf stringByIdentifier("x");
    EXPECT_EQ(dlGetString(mRoot, key, stringByText), dlGetString(mRoot, identifier, stringByIdentifier));
    EXPECT_STREQ(stringByText.buffer(), stringByIdentifier.buffer());
    QoVector<QoSymbol> symbolsByText;
    QoVector<QoSymbol> symbolsByIdentifier;
    EXPECT_EQ(dlGetSymbolList(mRoot, key, symbolsByText), dlGetSymbolList(mRoot, identifier, symbolsByIdentifier));
    EXPECT_EQ(symbolsByText.count(), symbolsByIdentifier.count());
  }
}

TEST_F(DlGettersTest, GlobalKeysReadTheCurrentRoot) {
  DlAtom other(DL_AGGREGATE);
  dlTestPut(other, "i", DlAtom(5));
  i32 out = 0;
  dlPushRoot(&mRoot);
  // The leading dot picks the pushed root, not the atom passed in: .i gives 7 from mRoot, while i
  // gives 5 from other.
  EXPECT_TRUE(dlGetInt(other, ".i", out));
  EXPECT_EQ(out, 7);
  EXPECT_TRUE(dlGetInt(other, "i", out));
  EXPECT_EQ(out, 5);
  dlPopRoot();
  EXPECT_FALSE(dlGetInt(other, ".i", out)) << "the global root has no i";
  other.release();
}

TEST_F(DlGettersTest, RegexListCompilesEveryString) {
  DlAtom patterns = dlTestArray({DlAtom("^a+$"), DlAtom("(")});
  QoOwnedVector<QoRegex> out;
  EXPECT_TRUE(dlAtomRegexList(patterns, out));
  ASSERT_EQ(out.count(), 2u);
  QoRegexMatch match;
  EXPECT_TRUE(out[0]->match("aaa", match));
  EXPECT_FALSE(out[1]->isValid()) << "kept although it did not compile";
  patterns.release();
}

TEST_F(DlGettersTest, SettersStoreTypedValues) {
  DlAtom root(DL_AGGREGATE);
  // The root starts empty: the first set makes the array server and the aggregate at its index 0,
  // and the next three add to that aggregate.
  EXPECT_TRUE(dlSetInt(root, "server[0].port", 8080));
  EXPECT_TRUE(dlSetFloat(root, "server[0].ratio", 0.5f));
  EXPECT_TRUE(dlSetBool(root, "server[0].on", true));
  EXPECT_TRUE(dlSetString(root, "server[0].name", "main"));
  // The empty index appends: the first call makes names and fills index 0, the second fills index
  // 1.
  EXPECT_TRUE(dlSetSymbol(root, "names[]", QoSymbol("one")));
  EXPECT_TRUE(dlSetSymbol(root, "names[]", QoSymbol("two")));
  EXPECT_FALSE(dlSetInt(root, "server[0].port.x", 1)) << "port is an integer";
  EXPECT_FALSE(dlSetInt(root, "", 1));
  i32 port = 0;
  float ratio = 0;
  bool on = false;
  QoCbuf name;
  QoVector<const char*> names;
  EXPECT_TRUE(dlGetInt(root, "server[0].port", port));
  EXPECT_TRUE(dlGetFloat(root, "server[0].ratio", ratio));
  EXPECT_TRUE(dlGetBool(root, "server[0].on", on));
  EXPECT_TRUE(dlGetString(root, "server[0].name", name));
  EXPECT_TRUE(dlGetStringList(root, "names", names));
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(ratio, 0.5f);
  EXPECT_TRUE(on);
  EXPECT_STREQ(name.buffer(), "main");
  EXPECT_EQ(joined(names), "one,two");

  DlAtom shared(DL_AGGREGATE);
  EXPECT_TRUE(dlSet(root, "copy", shared));
  EXPECT_EQ(shared.refCount(), 2u) << "the caller keeps its own reference";
  shared.release();
  root.release();
}

}  // namespace
