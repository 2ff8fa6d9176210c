#include "libs/qof/src/qof_served_root.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/qof/src/qof_confined.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"

namespace {

TEST(QofServedRoot, NamesFromOutsideAreNormalizedOrRefusedAsTheParseWould) {
  struct Case {
    const char* text;
    const char* name;  // null: refused
  };
  const Case cases[] = {
      {"a/./b", "a/b"},
      {"a//b/", "a/b"},
      {"a\\b", "a/b"},
      {"x/../y", "y"},
      {"a/..", ""},
      {"", ""},
      {".", ""},
      {"a/~", "a/~"},
      {".hidden/x", ".hidden/x"},
      {"a/C:/x", "a/C:/x"},
      {"a/~b", "a/~b"},
      {"x.y.z", "x.y.z"},
      {"../x", nullptr},
      {"./../x", nullptr},
      {"a/../../x", nullptr},
      {"..", nullptr},
      {"/x", nullptr},
      {"\\x", nullptr},
      {"//srv/x", nullptr},
      {"C:x", nullptr},
      {"C:/x", nullptr},
      {"C:", nullptr},
      {"~/x", nullptr},
      {"~", nullptr},
      {"~bob/x", nullptr},
      {"a/../~b", nullptr},
      {"./~b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QoCbuf name;
    bool confined = qofNormalizeConfined(c.text, name);
    EXPECT_EQ(confined, c.name != nullptr);
    if (confined && c.name != nullptr) {
      EXPECT_EQ(std::string(name.buffer(), name.cursor()), c.name);
    }
    // The same verdict as the symbol-based test of parsed paths.
    EXPECT_EQ(confined, qofIsConfinedRelative(QofPath(c.text)));
  }
}

TEST(QofServedRoot, ControlBytesAndWildcardsAreRefused) {
  for (const char* text : {"a\x01", "a/\x1f/b", "x\x7f", "*", "a/*/b"}) {
    QoCbuf name;
    EXPECT_FALSE(qofNormalizeConfined(text, name)) << text;
  }
  QoCbuf name;
  EXPECT_TRUE(qofNormalizeConfined("a*b", name));
}

TEST(QofServedRoot, NormalizingInternsNothing) {
  QoCbuf name;
  u32 before = qoSymbolTablePtr->count();
  for (int i = 0; i < 100; ++i) {
    std::string text = "never/interned-" + std::to_string(i) + "/../x";
    ASSERT_TRUE(qofNormalizeConfined(text.c_str(), name));
  }
  EXPECT_EQ(qoSymbolTablePtr->count(), before);
}

}  // namespace
