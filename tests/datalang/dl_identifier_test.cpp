#include "libs/datalang/dl_identifier.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/datalang/dl_root_stack.h"
#include "libs/datalang/dl_writer.h"
#include "libs/runtime/qo_cbuf.h"
#include "tests/runtime/qo_capture_sink.h"
#include "tests/datalang/dl_leak_check.h"

namespace {

using DlIdentifierTest = DlLeakCheck;

std::string textOf(const DlIdentifier& identifier) {
  QoCbuf text;
  text << identifier;
  return text.buffer();
}

// True when the scanner reads text to its end as a plain identifier.
bool isPlain(const char* text) {
  DlIdentifierScanner scanner(text);
  QoSymbol name;
  u32 index = QO_NONE;
  // The loop ends both at the end of the text and at a refused byte; atEnd() tells the two apart.
  while (scanner.next(name, index)) {
  }
  return scanner.atEnd();
}

TEST_F(DlIdentifierTest, ReadsTheIdentifierAtTheStartOfText) {
  struct Case {
    const char* mText;
    const char* mIdentifier;  // as written back
    bool mPlain;              // read whole by the plain reader
    bool mReported;           // the parser reports the text as faulty
  };
  const Case cases[] = {
      {nullptr, "", true, false},
      {"", "", true, false},
      {"port", "port", true, false},
      {".server[0].data_url", ".server[0].data_url", true, false},
      {"x[]", "x[]", true, false},
      {"a[1][]", "a[1][]", true, false},
      {"a-b.c_d9._e", "a-b.c_d9._e", true, false},
      {"a[007]", "a[7]", true, false},
      {"a[99999999999]", "a[2147483647]", true, false},
      {"nullx.truex", "nullx.truex", true, false},
      // Any other text is read as DL text reads an identifier.
      {"a[1+2]", "a[3]", false, false},
      {"a[0x1]", "a[1]", false, false},
      {"a [0]", "a[0]", false, false},
      {"a[ 1 ]", "a[1]", false, false},
      {" a", "a", false, false},
      {"(a).b", "a.b", false, false},
      {".a[2 * 3 + 1]", ".a[8]", false, false},  // "*" binds loosest in DL
      {"a.b[3]xyz", "a.b[3]", false, false},
      // Whatever was read before the fault stands, and the parser says what it was.
      {"a.null", "a", false, true},
      {"null", "", false, true},
      {"[3]", "", false, true},
      {".", "", false, true},
      {".a.", ".a", false, true},
      {"a[3", "a", false, true},
      {"a[-1]", "a", false, true},
      {"9a", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mText == nullptr ? "(null)" : c.mText);
    QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
    EXPECT_EQ(textOf(DlIdentifier(c.mText)), c.mIdentifier);
    EXPECT_EQ(reports.text().empty(), !c.mReported) << reports.text();
    EXPECT_EQ(isPlain(c.mText), c.mPlain);
  }
}

// A text is read no further than its identifier or its first fault: nothing after it
// runs as a statement.
TEST_F(DlIdentifierTest, NothingAfterTheIdentifierRuns) {
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  const std::pair<const char*, const char*> cases[] = {
      {"a b; c = 2; d", "a"}, {"a = 1; b = 2;", "a"}, {"a; c = 2;", "a"}, {"[; c = 2;", ""}};
  for (const auto& [text, identifier] : cases) {
    SCOPED_TRACE(text);
    QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
    EXPECT_EQ(textOf(DlIdentifier(text)), identifier);
  }
  dlPopRoot();
  EXPECT_EQ(root.aggregate()->memberCount(), 0u);
  root.release();
}

TEST_F(DlIdentifierTest, ComponentsAndTheirTypes) {
  DlIdentifier identifier(".a[2][].DL_ARRAY");
  EXPECT_TRUE(identifier.isGlobal());
  ASSERT_EQ(identifier.count(), 4u);
  EXPECT_EQ(identifier.name(0), QoSymbol("a"));
  // A member and an append mark both have QO_NONE as their index; the name tells them apart, since
  // array components carry dlArrayComponentName().
  EXPECT_EQ(identifier.index(0), QO_NONE);
  EXPECT_EQ(identifier.componentType(0), DL_AGGREGATE);
  EXPECT_EQ(identifier.name(1), dlArrayComponentName());
  EXPECT_EQ(identifier.index(1), 2u);
  EXPECT_EQ(identifier.componentType(1), DL_ARRAY);
  EXPECT_EQ(identifier.index(2), QO_NONE);
  EXPECT_EQ(identifier.componentType(2), DL_ARRAY);
  EXPECT_EQ(identifier.componentType(3), DL_ARRAY) << "a member named DL_ARRAY reads as an append mark";
  EXPECT_EQ(textOf(identifier), ".a[2][][]");
}

TEST_F(DlIdentifierTest, BuiltByHandCopiedAndCompared) {
  DlIdentifier built;
  EXPECT_TRUE(built.isEmpty());
  built.setGlobal(true);
  built.appendMember(QoSymbol("server"));
  built.appendIndex(0);
  built.appendMember(QoSymbol("data_url"));
  EXPECT_EQ(built, DlIdentifier(".server[0].data_url"));

  DlIdentifier copy;
  copy = built;
  EXPECT_EQ(copy, built);
  // Keeps the first two components, server and [0]: a name and the index behind it count
  // separately.
  copy.truncate(2);
  EXPECT_EQ(textOf(copy), ".server[0]");
  EXPECT_FALSE(copy == built);
  EXPECT_EQ(textOf(built), ".server[0].data_url") << "the copy owns its components";
  copy.clear();
  EXPECT_EQ(copy, DlIdentifier());
}

TEST_F(DlIdentifierTest, TextFormIsDecimalWhateverTheStreamBase) {
  QoCbuf text;
  // The index has to stay 10, not 0xa, yet the hex setting must survive for the 255 that follows.
  text << qoHex() << DlIdentifier(".server[10].data_url") << " " << 255u;
  EXPECT_STREQ(text.buffer(), ".server[10].data_url 0xff");
}

TEST_F(DlIdentifierTest, SetMakesTheContainersOnTheWay) {
  DlAtom root(DL_AGGREGATE);
  DlAtom value(7);
  EXPECT_TRUE(root.set(DlIdentifier("a.b[2].c"), value, true));
  QoCbuf text;
  root.write(text);
  EXPECT_STREQ(text.buffer(), "\na =\n{\n   \n   b[2] =\n   {\n      c = 7;\n   };\n};");
  DlAtom b = root.find(DlIdentifier("a.b"), true);
  ASSERT_EQ(b.type(), DL_ARRAY);
  // The length runs to the highest index in use plus one, 2 + 1 = 3, while count() sees the one
  // filled slot.
  EXPECT_EQ(b.array()->length(), 3u);
  EXPECT_EQ(b.array()->count(), 1u);
  EXPECT_EQ(root.find(DlIdentifier("a.b[2].c"), true), value);
  EXPECT_EQ(value.refCount(), 2u) << "the container's reference and the caller's";

  EXPECT_TRUE(root.set(DlIdentifier("a.b[]"), value, true));
  // Appending goes to the index equal to the old length, here 3, and does not fill the holes at 0
  // and 1.
  EXPECT_EQ(b.array()->get(3), value);
  EXPECT_FALSE(root.set(DlIdentifier("a[]"), value, true)) << "a is an aggregate";
  EXPECT_FALSE(root.set(DlIdentifier("a.b[2].c.d"), value, true)) << "c is an integer";
  EXPECT_FALSE(root.set(DlIdentifier(), value, true));
  EXPECT_EQ(root.find(DlIdentifier("A.b[2].c"), false), value) << "members in any case when not exact";
  EXPECT_TRUE(root.find(DlIdentifier("A.b[2].c"), true).isNull());
  EXPECT_EQ(root.find(DlIdentifier(), true), root);
  value.release();
  root.release();
}

TEST_F(DlIdentifierTest, GlobalIdentifiersStartAtTheCurrentRoot) {
  DlAtom mine(DL_AGGREGATE);
  DlAtom port(8080);
  dlPushRoot(&mine);
  EXPECT_EQ(dlCurrentRoot, &mine);
  EXPECT_TRUE(port.set(DlIdentifier(".port"), port, true)) << "from any atom, even a scalar";
  DlAtom nested(DL_AGGREGATE);
  // The builder drops the creation reference, so nested now lives through mine and may be used
  // until mine is released.
  dlTestPut(mine, "nested", nested);
  EXPECT_EQ(nested.find(DlIdentifier(".port"), true), port);
  EXPECT_TRUE(nested.find(DlIdentifier("port"), true).isNull());
  EXPECT_EQ(dlPopRoot(), &mine);
  EXPECT_EQ(dlCurrentRoot, &dlGlobalRoot);
  EXPECT_TRUE(nested.find(DlIdentifier(".port"), true).isNull());
  port.release();
  mine.release();
}

}  // namespace
