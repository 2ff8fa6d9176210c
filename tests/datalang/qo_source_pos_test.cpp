/*
 * Checks that a source position is written as file name, line number in brackets and colon, with
 * the line in decimal even on a hex stream and an empty name leaving nothing.
 */
#include "libs/datalang/qo_source_pos.h"

#include <gtest/gtest.h>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

TEST(QoSourcePos, WritesFileAndDecimalLineBeforeTheColon) {
  struct Case {
    QoSourcePos pos;
    const char* text;
  };
  const Case cases[] = {
      {{QoSymbol("x.dl"), 12}, "x.dl(12) : "},
      {{QoSymbol(), 0}, "(0) : "},
      {{QoSymbol(""), 3}, "(3) : "},
      {{QoSymbol("a/b.dl"), 4294967295u}, "a/b.dl(4294967295) : "},
  };
  for (const Case& c : cases) {
    QoCbuf text;
    text << qoHex() << c.pos;
    EXPECT_STREQ(text.buffer(), c.text);
  }
}

}  // namespace
