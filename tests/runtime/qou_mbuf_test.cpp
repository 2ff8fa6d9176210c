#include "libs/runtime/qou_mbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_forms.h"
#include "libs/runtime/qo_serial_obj.h"

namespace {

// Every record as name -> {text, file, line}.
struct Section {
  std::string text;
  std::string file;
  u32 line;
  bool operator==(const Section&) const = default;
};

std::map<std::string, Section> sections(const QouMbuf& set) {
  std::map<std::string, Section> all;
  set.forEach([&all](const QouMbufRecord& record, const QoCbuf& text) {
    all[record.name.text()] = Section{std::string(text.buffer(), text.cursor()),
                                      record.file == QoSymbol() ? "" : record.file.text(), record.line};
  });
  return all;
}

struct LoadCase {
  const char* label;
  std::string text;
  std::map<std::string, Section> expected;
};

TEST(QouMbuf, LoadSplitsSectionsWithTheirLines) {
  const LoadCase cases[] = {
      {"intro ignored, line feed before a tag dropped",
       "intro\n[A]\nx\ny\n[B]\nz\n",
       {{"A", {"x\ny", "f", 3}}, {"B", {"z\n", "f", 6}}}},
      {"a later section replaces an earlier one", "[A]\none\n[A]\ntwo", {{"A", {"two", "f", 3}}}},
      {"blank and tab after the tag", "[A] \t\nbody", {{"A", {"body", "f", 1}}}},
      {"tag directly followed by the next tag", "[A]\n[B]\nb", {{"A", {"", "f", 1}}, {"B", {"b", "f", 2}}}},
      {"last section without a line feed", "[A]\nend", {{"A", {"end", "f", 1}}}},
      {"name with spaces", "[my page]\nx\n", {{"my page", {"x\n", "f", 2}}}},
      {"'[' inside a line is text", "[A]\nx [B]\n", {{"A", {"x [B]\n", "f", 2}}}},
      {"carriage return counts as blank after the tag", "[A]\r\nx\r\n", {{"A", {"x\r\n", "f", 2}}}},
      {"no tag at a line start", "a [B]\nc", {}},
      {"empty text", "", {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    QouMbuf set;
    QoCbuf text(c.text.data(), static_cast<u32>(c.text.size()));
    EXPECT_TRUE(set.load(text, QoSymbol("f")));
    EXPECT_EQ(set.errorText(), nullptr);
    EXPECT_EQ(sections(set), c.expected);
  }
}

TEST(QouMbuf, MalformedTagsFailWithTheirLineAndKeepEarlierSections) {
  struct Case {
    const char* text;
    const char* error;
    u32 line;
  };
  const Case cases[] = {
      {"[A]\nx\n[B]y\n", QouMbuf::kGarbageAfterTag, 2},
      {"[A]\nx\n[B", QouMbuf::kUnfinishedTag, 2},
      {"[A]\nx\n[B\n]\n", QouMbuf::kNewlineInTag, 2},
      {"[A]\nx\n[B]", QouMbuf::kEndOfFile, 2},
      {"[B]  ", QouMbuf::kEndOfFile, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QouMbuf set;
    EXPECT_FALSE(set.load(c.text, static_cast<u32>(std::strlen(c.text)), QoSymbol("f")));
    EXPECT_STREQ(set.errorText(), c.error);
    EXPECT_EQ(set.errorLine(), c.line);
    EXPECT_EQ(set.find(QoSymbol("B")), nullptr);
    if (c.line > 0) {
      ASSERT_NE(set.find(QoSymbol("A")), nullptr);
      EXPECT_STREQ(set.find(QoSymbol("A"))->buffer(), "x");
    }
    // The next load starts without the error.
    EXPECT_TRUE(set.load("[C]\n", 4, QoSymbol("g")));
    EXPECT_EQ(set.errorText(), nullptr);
  }
}

TEST(QouMbuf, ByHandFindBufferAddRemoveAndClear) {
  QouMbuf set;
  QoSymbol a("mbuf_a");
  QoSymbol b("mbuf_b");
  EXPECT_EQ(set.find(a), nullptr);
  EXPECT_EQ(set.count(), 0u);
  QoCbuf* made = set.buffer(a);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->isEmpty());
  EXPECT_EQ(set.buffer(a), made);
  EXPECT_EQ(set.record(a)->file, QoSymbol());
  EXPECT_EQ(set.record(a)->line, 0u);

  QoCbuf text("hello");
  EXPECT_TRUE(set.add(text, b));
  EXPECT_FALSE(set.add(QoCbuf("other"), b));
  EXPECT_STREQ(set.find(b)->buffer(), "hello");
  text << " changed";
  EXPECT_STREQ(set.find(b)->buffer(), "hello");

  *made << "x";
  set.clearBuffers();
  EXPECT_EQ(set.count(), 2u);
  EXPECT_TRUE(set.find(a)->isEmpty());
  EXPECT_TRUE(set.find(b)->isEmpty());

  EXPECT_TRUE(set.remove(*set.record(a)));
  EXPECT_FALSE(set.remove(a));
  EXPECT_EQ(set.count(), 1u);
  set.clear();
  EXPECT_EQ(set.count(), 0u);
  EXPECT_EQ(set.find(b), nullptr);
}

TEST(QouMbuf, SectionWriterReadsBackIntoTheSameSections) {
  QouMbuf set;
  const char text[] = "[A]\nx\ny\n[B]\n[C]\nlast line\n";
  ASSERT_TRUE(set.load(text, sizeof text - 1, QoSymbol("f")));
  QoCbuf written;
  set.writeSections(written);
  QouMbuf back(written);
  auto texts = [](const QouMbuf& s) {
    std::map<std::string, std::string> all;
    for (const auto& [name, section] : sections(s)) {
      all[name] = section.text;
    }
    return all;
  };
  EXPECT_EQ(texts(back), texts(set));
  EXPECT_EQ(back.count(), 3u);
}

TEST(QouMbuf, DumpShowsNamesFilesLinesAndIndentedTexts) {
  QouMbuf set;
  ASSERT_TRUE(set.load(QoCbuf("[dumpA]\nx\ny"), QoSymbol("page.tpl")));
  set.buffer(QoSymbol("dumpB"));
  QoCbuf out;
  out << set;
  EXPECT_STREQ(out.buffer(),
               "QouMbuf: numBuffers: 2\n"
               "name: \"dumpA\" fileName: \"page.tpl\": lineNum: 2\n"
               "   x\n   y\n"
               "name: \"dumpB\": lineNum: 0\n"
               "\n");
}

// Copies share their source's buffer objects; destroying either first frees nothing the
// other still holds (the sanitizer build checks this).
TEST(QouMbuf, CopiesShareBuffersAndOutliveOrPrecedeTheirSource) {
  QoSymbol a("share_a");
  auto source = std::make_unique<QouMbuf>("[share_a]\nshared\n");
  {
    QouMbuf copy(*source);
    EXPECT_EQ(copy.find(a), source->find(a));
    *copy.buffer(QoSymbol("share_own")) << "only in the copy";
    EXPECT_EQ(source->find(QoSymbol("share_own")), nullptr);
  }
  EXPECT_STREQ(source->find(a)->buffer(), "shared\n");

  QouMbuf survivor(*source);
  QouMbuf deep(*source, QouMbuf::kCopyBuffers);
  EXPECT_NE(deep.find(a), source->find(a));
  source.reset();
  EXPECT_STREQ(survivor.find(a)->buffer(), "shared\n");
  EXPECT_STREQ(deep.find(a)->buffer(), "shared\n");
}

TEST(QouMbuf, OwnBufferPrivatisesOnlyASharedBuffer) {
  QoSymbol a("own_a");
  QouMbuf source("[own_a]\nmacro");
  QoCbuf* original = source.find(a);
  {
    QouMbuf copy(source);
    QoCbuf* mine = copy.ownBuffer(a);
    ASSERT_NE(mine, original);
    *mine << " changed";
    EXPECT_STREQ(original->buffer(), "macro");
    EXPECT_STREQ(copy.find(a)->buffer(), "macro changed");
    EXPECT_EQ(copy.ownBuffer(a), mine);
    EXPECT_EQ(copy.ownBuffer(QoSymbol("own_absent")), nullptr);
  }
  EXPECT_EQ(source.ownBuffer(a), original);
}

// Both symbol modes; the process-wide mode is put back afterwards.
TEST(QouMbuf, SerialFormRoundTripsRecordsAfterRemovals) {
  for (bool textMode : {false, true}) {
    SCOPED_TRACE(textMode ? "text mode" : "id mode");
    qoSymbolSetSerialText(textMode);
    QouMbuf set;
    const char text[] = "[s1]\none\n[s2]\ntwo\n[s3]\nthree\n";
    ASSERT_TRUE(set.load(text, sizeof text - 1, QoSymbol("serial.tpl")));
    set.remove(QoSymbol("s2"));
    *set.buffer(QoSymbol("s4")) << "by hand";
    set.remove(QoSymbol("s1"));
    QoSerialObj stream(256);
    set.write(stream);
    QouMbuf back;
    back.buffer(QoSymbol("replaced"));
    EXPECT_TRUE(back.read(stream));
    EXPECT_FALSE(stream.failed());
    EXPECT_EQ(stream.remaining(), 0u);
    EXPECT_EQ(sections(back), sections(set));
    EXPECT_EQ(back.find(QoSymbol("replaced")), nullptr);
    EXPECT_EQ(back.record(QoSymbol("s3"))->line, 6u);
    qoSymbolSetSerialText(false);
  }
}

TEST(QouMbuf, SerialReadRefusesCutAndContradictoryForms) {
  QouMbuf set("[cut_a]\naaa\n[cut_b]\nbbb\n");
  QoSerialObj whole(256);
  set.write(whole);
  const std::vector<u8> bytes(whole.bytes(), whole.bytes() + whole.writeSize());

  // Every cut of the form fails and leaves the target as it was.
  for (u32 length = 0; length < bytes.size(); ++length) {
    QoSerialObj cut(256);
    cut.writeBytes(bytes.data(), length);
    QouMbuf target("[keep]\nk");
    EXPECT_FALSE(target.read(cut)) << length;
    EXPECT_TRUE(cut.failed());
    EXPECT_EQ(target.count(), 1u);
    EXPECT_STREQ(target.find(QoSymbol("keep"))->buffer(), "k");
  }

  // A free count that does not match the free nodes.
  std::vector<u8> wrong = bytes;
  wrong[wrong.size() - 12] = 5;
  QoSerialObj contradictory(256);
  contradictory.writeBytes(wrong.data(), static_cast<u32>(wrong.size()));
  QouMbuf target;
  EXPECT_FALSE(target.read(contradictory));
  EXPECT_EQ(target.count(), 0u);
}

}  // namespace
