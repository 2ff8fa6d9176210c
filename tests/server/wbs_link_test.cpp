#include "server/text/wbs_link.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"

namespace {

template <typename Value>
std::string written(const Value& value) {
  QoCbuf out;
  out << value;
  return out.buffer();
}

TEST(WbsLink, Table) {
  struct Case {
    const char* server;
    u32 port;
    const char* path;
    const char* label;
    const char* anchor;
  };
  const Case cases[] = {
      {"s", 80, " /a b", nullptr, "<a href=\"http://s/a-b\">a b</a>"},
      {"s", 8080, " /a b", nullptr, "<a href=\"http://s:8080/a-b\">a b</a>"},
      {"s", 80, nullptr, nullptr, "<a href=\"http://s/\">s</a>"},
      {"s", 80, "/status/mem", "Memory", "<a href=\"http://s/status/mem\">Memory</a>"},
      {"s", 80, "", nullptr, "<a href=\"http://s/\"></a>"},
      {"[::1]", 9293, "/", "home", "<a href=\"http://[::1]:9293/\">home</a>"},
      {nullptr, 80, "p", nullptr, "<a href=\"http:///p\">p</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    EXPECT_EQ(written(WbsLink(c.server, c.port, c.path, c.label)), c.anchor);
  }
}

// A Host header and a drive key written into a page: nothing of them can close the
// attribute, open a tag, become a template variable or split a header line.
TEST(WbsLink, HostileServerPathAndLabel) {
  std::string anchor = written(WbsLink("evil.com\"><script>x</script>", 80, "/bot/$$(SECRET)\r\nSet-Cookie: a=b",
                                       "<img src=x onerror='alert(1)'>$$(SECRET)"));
  EXPECT_EQ(anchor,
            "<a href=\"http://evil.com%22%3E%3Cscript%3Ex%3C%2Fscript%3E/bot/%24%24%28SECRET%29%0D%0ASet-Cookie%3A-a%3Db\">"
            "&lt;img src=x onerror=&#39;alert(1)&#39;&gt;&#36;&#36;(SECRET)</a>");
  std::string label = written(WbsLink("s", 80, "/<b>&\"", nullptr));
  EXPECT_EQ(label, "<a href=\"http://s/%3Cb%3E%26%22\">&lt;b&gt;&amp;&quot;</a>");
}

TEST(UrlRef, Writing) {
  EXPECT_EQ(written(UrlRef("host", 80, "//  a b/c ")), "http://host/a-b/c-");
  EXPECT_EQ(written(UrlRef("host", 81, nullptr)), "http://host:81/");
  EXPECT_EQ(written(UrlRef("host", 80, "%41")), "http://host/%2541");
  std::string longPath(3000, 'p');
  EXPECT_EQ(written(UrlRef("h", 80, longPath.c_str())), "http://h/" + std::string(1023, 'p'));
}

}  // namespace
