/*
 * Checks the text a source position writes, whether it has a file name or not.
 */
#include "libs/qof/src/qo_source_pos.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"

namespace {

TEST(QoSourcePos, WritesFileLineAndColon) {
  struct Case {
    QoSourcePos position;
    const char* text;
  };
  const Case cases[] = {
      {{QoSymbol("x.dl"), 12}, "x.dl(12) : "},
      {{QoSymbol(), 12}, "(12) : "},
      {{QoSymbol(""), 0}, "(0) : "},
      {{QoSymbol("packs/a.frk/voices.dl"), 4000000000u}, "packs/a.frk/voices.dl(4000000000) : "},
  };
  for (const Case& c : cases) {
    QoCbuf out;
    out << qoHex() << c.position;
    EXPECT_EQ(std::string(out.buffer()), c.text);
  }
}

}  // namespace
