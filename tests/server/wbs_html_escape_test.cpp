#include "server/text/wbs_html_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "server/wbs_written_text.h"

namespace {

TEST(WbsHtmlEscape, EscapesMarkupQuotesAndTemplateVariables) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  for (Case c : {Case{"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
                 Case{"a\" onmouseover=\"b", "a&quot; onmouseover=&quot;b"},
                 Case{"$$(SERVER_ROOT)", "&#36;&#36;(SERVER_ROOT)"}, Case{"&amp;", "&amp;amp;"},
                 Case{"caf\xC3\xA9 \xA0", "caf\xC3\xA9 \xA0"}, Case{"", ""}}) {
    EXPECT_EQ(writtenText([&](QoCbuf& out) { wbsHtmlEscape(out, c.text); }), c.escaped) << c.text;
  }
  EXPECT_EQ(writtenText([](QoCbuf& out) {
              out << "<p>";
              wbsHtmlEscape(out, nullptr);
              wbsHtmlEscape(out, "<");
            }),
            "<p>&lt;");
}

}  // namespace
