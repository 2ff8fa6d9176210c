#include "server/text/wbs_url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"

namespace {

struct Argument {
  std::string name;
  const char* value;  // null: no '='
};

struct UrlCase {
  const char* target;
  const char* scheme;  // null: absent
  const char* server;  // null: absent
  u32 port;
  const char* path;
  std::vector<Argument> arguments;
};

std::vector<Argument> argumentsOf(const UrlArgs& args) {
  std::vector<Argument> out;
  for (u32 i = 0; i < args.argumentCount(); ++i) {
    out.push_back({args.argumentName(i), args.argumentValue(i)});
  }
  return out;
}

void expectText(const char* actual, const char* expected, const char* what) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr) << what;
  } else {
    ASSERT_NE(actual, nullptr) << what;
    EXPECT_STREQ(actual, expected) << what;
  }
}

void expectArguments(const UrlArgs& args, const std::vector<Argument>& expected) {
  std::vector<Argument> actual = argumentsOf(args);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].name, expected[i].name);
    expectText(actual[i].value, expected[i].value, "value");
  }
}

TEST(Url, Table) {
  const UrlCase cases[] = {
      {"/a%20b?x=1&y", nullptr, nullptr, 80, "/a b", {{"x", "1"}, {"y", nullptr}}},
      {"x://s:8080/p?q=1", "x", "s", 8080, "/p", {{"q", "1"}}},
      {"x://s", "x", "s", 80, "", {}},
      {"//s/p", nullptr, "s", 80, "/p", {}},
      {"/p%3Fq=1", nullptr, nullptr, 80, "/p", {{"q", "1"}}},
      {"/p?q=1", nullptr, nullptr, 80, "/p", {{"q", "1"}}},
      {"/a+b", nullptr, nullptr, 80, "/a+b", {}},
      {"/p?a%3D1%262=3", nullptr, nullptr, 80, "/p", {{"a", "1"}, {"2", "3"}}},
      {"/p?a=1=2&&b=", nullptr, nullptr, 80, "/p", {{"a", "1=2"}, {"", nullptr}, {"b", ""}}},
      {"/p?", nullptr, nullptr, 80, "/p", {}},
      {"/p#frag?x=1", nullptr, nullptr, 80, "/p#frag", {{"x", "1"}}},
      {"/p?x=1#frag", nullptr, nullptr, 80, "/p", {{"x", "1#frag"}}},
      {"http://user:pw@host:81/p", "http", "user", 0, "pw@host:81/p", {}},
      {"http://host:/p", "http", "host", 0, "/p", {}},
      {"http://host:99999999999/p", "http", "host", 0xFFFFFFFFu, "/p", {}},
      {"http://host:65535", "http", "host", 65535, "", {}},
      {"http:///p", "http", "", 80, "/p", {}},
      {"http:p", "http", nullptr, 80, "p", {}},
      {"/a:b", nullptr, nullptr, 80, "/a:b", {}},
      {"*", nullptr, nullptr, 80, "*", {}},
      {"", nullptr, nullptr, 80, "", {}},
      {"/first second", nullptr, nullptr, 80, "/first", {}},
      {"/%7e%7E%2f", nullptr, nullptr, 80, "/~~/", {}},
      {"/%zz", nullptr, nullptr, 80, "/", {}},
      {"/a%4", nullptr, nullptr, 80, "/a\x04", {}},
      {"/a%4g", nullptr, nullptr, 80, "/a\x04", {}},
      {"/%2525", nullptr, nullptr, 80, "/%25", {}},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.target);
    Url url(c.target);
    expectText(url.scheme(), c.scheme, "scheme");
    expectText(url.server(), c.server, "server");
    EXPECT_EQ(url.port(), c.port);
    EXPECT_STREQ(url.path(), c.path);
    expectArguments(url, c.arguments);
  }
}

TEST(Url, RawKeepsTheDecodedTargetAndItsZeroBytes) {
  Url url("/a%00b?x=%00");
  EXPECT_STREQ(url.path(), "/a");
  EXPECT_EQ(url.rawLength(), 8u);
  EXPECT_EQ(std::memcmp(url.raw(), "/a\0b?x=\0", 8), 0);
  EXPECT_LT(std::strlen(url.raw()), url.rawLength());
  expectArguments(url, {{"x", ""}});

  Url endsInPercent("/a%");
  EXPECT_EQ(endsInPercent.rawLength(), 3u);
  EXPECT_EQ(endsInPercent.raw()[2], 0);
}

TEST(Url, LongTargetsAreCut) {
  std::string target = "/" + std::string(2000, 'a') + "?x=1";
  Url url(target.c_str());
  EXPECT_EQ(std::strlen(url.path()), Url::kMaxTargetLength);
  EXPECT_EQ(url.argumentCount(), 0u);
  Url null(nullptr);
  EXPECT_STREQ(null.path(), "");
}

TEST(Url, Dump) {
  QoCbuf text;
  text << Url("x://s:8080/p?q=1&flag");
  EXPECT_STREQ(text.buffer(),
               "Url: \"x://s:8080/p?q=1&flag\", protocol: x, server: s, path: /p\n"
               "   q = 1\n"
               "   flag = \n");
  text.clear();
  text << Url("/a%0Ab%22");
  EXPECT_STREQ(text.buffer(), "Url: \"/a\\nb\\\"\", path: /a\\nb\\\"");
}

TEST(UrlArgs, DecodesToTheFirstBlankAndSplits) {
  UrlArgs args("a=1&b=%41%42&c&a=2 d=4");
  expectArguments(args, {{"a", "1"}, {"b", "AB"}, {"c", nullptr}, {"a", "2"}});
  expectText(args.argument("a"), "1", "first a");
  expectText(args.argument("b"), "AB", "b");
  EXPECT_EQ(args.argument("c"), nullptr);
  EXPECT_EQ(args.argument("d"), nullptr);
  EXPECT_EQ(args.argument("A"), nullptr);
  EXPECT_EQ(args.argument(nullptr), nullptr);

  args.setText("x%20y z");
  EXPECT_STREQ(args.text(), "x y");
  EXPECT_EQ(args.argumentCount(), 0u);
}

}  // namespace
