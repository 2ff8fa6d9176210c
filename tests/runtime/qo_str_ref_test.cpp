/*
 * A null pointer overrides the length given with it; otherwise the slice keeps the caller's
 * pointer and copies no text.
 */
#include "libs/runtime/qo_str_ref.h"

#include <gtest/gtest.h>

TEST(QoStrRef, NullDataIsTheEmptySliceWhateverTheLength) {
  QoStrRef none(nullptr, 7);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_TRUE(QoStrRef().isEmpty());

  const char* text = "header: value";
  QoStrRef name(text, 6);
  EXPECT_EQ(name.data(), text);
  EXPECT_EQ(name.view(), "header");
}
