#include "libs/runtime/qou_macro_gen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_serial_obj.h"
#include "runtime/qo_capture_sink.h"

namespace {

using Variables = std::vector<std::pair<const char*, const char*>>;

// A generator loaded from a template text, for one case.
struct Page {
  explicit Page(const char* text) {
    QoCbuf buffer(text);
    loaded = generator.loadTemplate(buffer, QoSymbol("test.tpl"));
  }
  std::string expand(const char* name) { return generator.expandToText(QoSymbol(name)); }

  QouMacroGen generator;
  bool loaded = false;
};

struct ExpandCase {
  const char* label;
  const char* templateText;
  Variables variables;
  const char* entry;
  const char* expected;
};

TEST(QouMacroGen, ExpandsVariablesMacrosAndBuiltIns) {
  const ExpandCase cases[] = {
      {"a variable in a macro", "[ROW]\n<td>$$(NAME)</td>", {{"NAME", "x"}}, "ROW", "<td>x</td>"},
      {"macro to macro to variable", "[PAGE]\n<$$(BODY)>\n[BODY]\n($$(NAME))", {{"NAME", "n"}}, "PAGE",
       "<(n)>"},
      {"ten macros deep", "[M0]\n0$$(M1)\n[M1]\n1$$(M2)\n[M2]\n2$$(M3)\n[M3]\n3$$(M4)\n[M4]\n4$$(M5)\n"
       "[M5]\n5$$(M6)\n[M6]\n6$$(M7)\n[M7]\n7$$(M8)\n[M8]\n8$$(M9)\n[M9]\n9",
       {}, "M0", "0123456789"},
      {"a variable wins over a macro", "[PAGE]\n$$(X)\n[X]\nmacro", {{"X", "variable"}}, "PAGE", "variable"},
      {"an unknown name disappears", "[PAGE]\na$$(NOBODY)b", {}, "PAGE", "ab"},
      {"the entry itself may be a variable", "[UNUSED]\n", {{"V", "<$$(W)>"}, {"W", "w"}}, "V", "<w>"},
      {"text before the first section is ignored", "intro $$(X)\n[PAGE]\np", {}, "PAGE", "p"},
      {"CAPS of a variable", "[PAGE]\n$$(CAPS:NAME)", {{"NAME", "ab"}}, "PAGE", "AB"},
      {"CAPS of a macro that holds a variable", "[PAGE]\n$$(CAPS:INNER)\n[INNER]\nx-$$(NAME)",
       {{"NAME", "yz"}}, "PAGE", "X-yz"},
      {"trimmed elements", "[PAGE]\n$$( CAPS : NAME )", {{"NAME", "ab"}}, "PAGE", "AB"},
      {"a fifth element is ignored", "[PAGE]\n$$(CAPS:NAME:x:y:z)", {{"NAME", "ab"}}, "PAGE", "AB"},
      {"PUSHTAB indents every inserted line", "[PAGE]\n<ul>\n$$(PUSHTAB)$$(ITEMS)\n$$(POPTAB)</ul>",
       {{"ITEMS", "<li>a</li>\n<li>b</li>"}}, "PAGE", "<ul>\n   <li>a</li>\n   <li>b</li>\n</ul>"},
      {"POPTAB:2 undoes two levels", "[PAGE]\n$$(PUSHTAB:3)$$(X)\n$$(POPTAB:2)$$(X)", {{"X", "a\nb"}}, "PAGE",
       "         a\n         b\n   a\n   b"},
      {"POPTAB never goes below 0", "[PAGE]\n$$(POPTAB:5)$$(X)", {{"X", "a\nb"}}, "PAGE", "a\nb"},
      {"a count of 0 or less changes nothing", "[PAGE]\n$$(PUSHTAB:0)$$(PUSHTAB:-2)$$(X)", {{"X", "a\nb"}}, "PAGE",
       "a\nb"},
      {"hexadecimal and octal counts", "[PAGE]\n$$(PUSHTAB:0x2)$$(X)\n$$(POPTAB:02)$$(X)", {{"X", "a"}}, "PAGE",
       "      a\na"},
      {"PAD at once before any name", "[PAGE]\nab$$(PAD:5)|", {}, "PAGE", "ab   |"},
      {"PAD after a name waits for the final text", "[PAGE]\n$$(NAME)$$(PAD:20:.)|", {{"NAME", "abc"}}, "PAGE",
       "abc.................|"},
      {"PAD with a longer fill", "[PAGE]\nx$$(PAD:6:ab)|", {}, "PAGE", "xababa|"},
      {"PAD to a column already passed", "[PAGE]\nabcdef$$(PAD:3)|", {}, "PAGE", "abcdef|"},
      {"references in values: unterminated, too long, forbidden",
       "[PAGE]\n$$(A)|$$(B)|$$(C)|$$(D)",
       {{"A", "a$$(b"},
        {"B", "$$(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx)"},
        {"C", "$$(a=b)$$(N)"},
        {"D", "tail$$("},
        {"N", "n"}},
       "PAGE",
       "a$$(b|$$(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx)|$$(a=b)n|tail$$("},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.label);
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    Page page(c.templateText);
    ASSERT_TRUE(page.loaded);
    for (const auto& [name, value] : c.variables) {
      page.generator.setVariable(QoSymbol(name), value);
    }
    EXPECT_EQ(page.expand(c.entry), c.expected);
    EXPECT_EQ(errors.text(), "");
  }
}

TEST(QouMacroGen, LoadTestRejectsBadReferencesWithTheirMessages) {
  const std::string tooLong = std::string("$$(") + std::string(62, 'x') + ")";
  const std::string longest = std::string("$$(") + std::string(61, 'x') + ")";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[A]\n$$(a=b)", "In file \"test.tpl\" .tpl variable \"$$(a=\" has invalid character '61'.\n"},
      {"[A]\n$$(a{b)", "In file \"test.tpl\" .tpl variable \"$$(a{\" has invalid character '123'.\n"},
      {std::string("[A]\n") + tooLong, std::string("In file \"test.tpl\" .tpl variable is too long: \"") + tooLong + "\"\n"},
      {"[A]\nok $$(x", "In file \"test.tpl\" unterminated .tpl variable: \"$$(x\"\n"},
      {"[A]\n$$(abcdefghijklmnopqrstuvwxyz", "In file \"test.tpl\" unterminated .tpl variable: \"$$(abcdefghijklm\"\n"},
      {"before $$(x\n[A]\n", "In file \"test.tpl\" unterminated .tpl variable: \"$$(x\n[A]\n\"\n"},
      {std::string("[A]\n") + longest, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    Page page(c.text.c_str());
    EXPECT_EQ(page.loaded, c.message.empty());
    EXPECT_EQ(errors.text(), c.message);
    EXPECT_EQ(page.generator.macros().count(), c.message.empty() ? 1u : 0u);
  }
}

TEST(QouMacroGen, LoadConvertsLineEndsAndReportsMalformedTagsThroughTheSet) {
  QouMacroGen generator;
  QoCbuf text("[A]\r\nx\r\ny\r\n[B]\r\nz");
  EXPECT_TRUE(generator.loadTemplate(text, QoSymbol("crlf.tpl")));
  EXPECT_STREQ(generator.expandToText(QoSymbol("A")), "x\ny");
  EXPECT_EQ(generator.macros().record(QoSymbol("A"))->file, QoSymbol("crlf.tpl"));

  // A later load replaces sections of the same name and keeps the others.
  QoCbuf again("[A]\nnew");
  EXPECT_TRUE(generator.loadTemplate(again, QoSymbol("second.tpl")));
  EXPECT_STREQ(generator.expandToText(QoSymbol("A")), "new");
  EXPECT_STREQ(generator.expandToText(QoSymbol("B")), "z");

  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  QoCbuf broken("[C]x\n");
  EXPECT_FALSE(generator.loadTemplate(broken, QoSymbol("broken.tpl")));
  EXPECT_STREQ(generator.macros().errorText(), QouMbuf::kGarbageAfterTag);
  EXPECT_EQ(errors.text(), "");
}

TEST(QouMacroGen, AddMacroTestsTheBodyUnderItsName) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  QouMacroGen generator;
  QoCbuf body("<b>$$(X)</b>\r\n");
  EXPECT_TRUE(generator.addMacro("BOLD", body));
  QoCbuf other("other");
  EXPECT_FALSE(generator.addMacro("BOLD", other));
  generator.setVariable(QoSymbol("X"), "x");
  EXPECT_STREQ(generator.expandToText(QoSymbol("BOLD")), "<b>x</b>\n");
  QoCbuf bad("$$(x;y)");
  EXPECT_FALSE(generator.addMacro("BAD", bad));
  EXPECT_EQ(errors.text(), "In file \"BAD\" .tpl variable \"$$(x;\" has invalid character '59'.\n");
  EXPECT_EQ(generator.macros().find(QoSymbol("BAD")), nullptr);
}

TEST(QouMacroGen, SetVariableForms) {
  QouMacroGen generator;
  QoSymbol v("V");
  auto text = [&]() { return std::string(generator.variable(v)->buffer()); };
  generator.setVariable(v, "text");
  EXPECT_EQ(text(), "text");
  generator.setVariable(v, QoCbuf("from a buffer"));
  EXPECT_EQ(text(), "from a buffer");
  generator.setVariable(v, u32{255}, true);
  EXPECT_EQ(text(), "0xff");
  generator.setVariable(v, u32{255});
  EXPECT_EQ(text(), "255");
  generator.setVariable(v, i32{-1}, true);
  EXPECT_EQ(text(), "0xffffffff");
  generator.setVariable(v, i32{-42});
  EXPECT_EQ(text(), "-42");
  generator.setVariable(v, 1.5);
  EXPECT_EQ(text(), "1.5");
  generator.setVariable(v, true);
  EXPECT_EQ(text(), "TRUE");
  generator.setVariable(v, false);
  EXPECT_EQ(text(), "FALSE");
  // The stream itself writes bools in lower case.
  *generator.variable(v) << true;
  EXPECT_EQ(text(), "FALSEtrue");
  generator.setVariable(v, generator.variable(v)->buffer() + 5);
  EXPECT_EQ(text(), "true");

  generator.setVariable(QoSymbol("W"), "w");
  generator.clearVariables();
  EXPECT_EQ(text(), "");
  EXPECT_EQ(generator.variables().count(), 2u);
}

TEST(QouMacroGen, ExpandEntryWarnsOnceForAMissingName) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  QouMacroGen generator;
  QoCbuf out;
  generator.expandEntry(out, QoSymbol("nothing"));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_EQ(errors.text(), "Warning: macro not found: \"nothing\"\n");
}

TEST(QouMacroGen, BlankElementsWarnAndAreSkipped) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  Page page("[PAGE]\n$$(CAPS: :NAME)|$$( )");
  page.generator.setVariable(QoSymbol("NAME"), "ab");
  EXPECT_EQ(page.expand("PAGE"), "AB|");
  EXPECT_EQ(errors.text(),
            "Warning: macro variable element is blank: \"$$(CAPS: :NAME)\"\n"
            "Warning: macro variable element is blank: \"$$( )\"\n");
}

TEST(QouMacroGen, ExpandAppendsToAVariableAndIntoAMacro) {
  Page page("[ITEM]\n<li>$$(NAME)</li>\n[LIST]\n<ul>$$(ITEMS)</ul>\n[LOG]\nlog:");
  QouMacroGen& generator = page.generator;
  for (const char* name : {"a", "b"}) {
    generator.setVariable(QoSymbol("NAME"), name);
    generator.expand(QoSymbol("ITEMS"), QoSymbol("ITEM"));
  }
  EXPECT_EQ(page.expand("LIST"), "<ul><li>a</li><li>b</li></ul>");
  generator.expandIntoMacro(QoSymbol("LOG"), QoSymbol("NAME"));
  EXPECT_EQ(page.expand("LOG"), "log:b");
  generator.expandIntoMacro(QoSymbol("ABSENT"), QoSymbol("NAME"));
  EXPECT_EQ(generator.macros().find(QoSymbol("ABSENT")), nullptr);
}

// Outside text set as a literal comes out as it stands, however it is reached.
TEST(QouMacroGen, LiteralValuesAreNeverScanned) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  Page page(
      "[PAGE]\n<p>$$(PATH)</p>\n"
      "[SECRET]\ns3cr3t\n"
      "[SPLIT]\n$$$$(REST)\n"
      "[ITEM]\n<li>$$(PATH)</li>\n"
      "[FRAME]\n<$$(BODY)>\n"
      "[MIXED]\n$$(CAPS:V)");
  QouMacroGen& generator = page.generator;
  QoSymbol path("PATH");

  const char* outside[] = {"$$(SECRET)", "$$(", "$$(PAD:2000000000)", "$$(PATH)", "$$(PUSHTAB:9999)x\ny"};
  for (const char* value : outside) {
    SCOPED_TRACE(value);
    generator.setLiteral(path, value);
    EXPECT_EQ(page.expand("PAGE"), std::string("<p>") + value + "</p>");
  }

  // A literal next to template text does not join it into a reference.
  generator.setLiteral(QoSymbol("REST"), "(SECRET)");
  EXPECT_EQ(page.expand("SPLIT"), "$$(SECRET)");

  // The marks travel through expand into a variable and the pages that insert it.
  generator.setLiteral(path, "$$(SECRET)");
  generator.expand(QoSymbol("BODY"), QoSymbol("ITEM"));
  generator.expand(QoSymbol("BODY"), QoSymbol("ITEM"));
  EXPECT_EQ(page.expand("FRAME"), "<<li>$$(SECRET)</li><li>$$(SECRET)</li>>");

  // Template text and literal parts in one value; CAPS keeps the literal a literal.
  QoSymbol v("V");
  generator.setVariable(v, "$$(SECRET)|");
  generator.appendLiteral(v, "$$(secret)");
  EXPECT_EQ(page.expand("MIXED"), "s3cr3t|$$(SECRET)");

  // setVariable makes the same text template text again.
  generator.setVariable(path, "$$(SECRET)");
  EXPECT_EQ(page.expand("PAGE"), "<p>s3cr3t</p>");

  // A copy keeps its source's literal marks.
  generator.setLiteral(path, "$$(SECRET)");
  QouMacroGen copy(generator);
  EXPECT_STREQ(copy.expandToText(QoSymbol("PAGE")), "<p>$$(SECRET)</p>");
  EXPECT_EQ(errors.text(), "");
}

// A handler that takes the line feed off a log line or cuts a value short by hand must
// not turn what is left of the outside text into template text.
TEST(QouMacroGen, LiteralCutByHandStaysLiteral) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  Page page("[SECRET]\ns3cr3t\n[PAGE]\n<$$(V)>\n[ITEM]\n$$(PATH)!");
  QouMacroGen& generator = page.generator;
  QoSymbol v("V");

  generator.setLiteral(v, "GET /$$(SECRET) 200\n");
  generator.variable(v)->backspace(1);
  EXPECT_EQ(page.expand("PAGE"), "<GET /$$(SECRET) 200>");

  // Cut inside the literal part of a mixed value: the template part still expands.
  generator.setVariable(v, "$$(SECRET)|");
  generator.appendLiteral(v, "$$(SECRET)xyz");
  generator.variable(v)->backspace(3);
  EXPECT_EQ(page.expand("PAGE"), "<s3cr3t|$$(SECRET)>");
  // A literal appended after the cut is marked where it now stands.
  generator.appendLiteral(v, "$$(SECRET)");
  EXPECT_EQ(page.expand("PAGE"), "<s3cr3t|$$(SECRET)$$(SECRET)>");

  // The marks that expand carries into a variable are cut the same way.
  generator.setLiteral(QoSymbol("PATH"), "$$(SECRET)");
  generator.expand(QoSymbol("BODY"), QoSymbol("ITEM"));
  generator.variable(QoSymbol("BODY"))->backspace(1);
  EXPECT_STREQ(generator.expandToText(QoSymbol("BODY")), "$$(SECRET)");
  generator.expand(QoSymbol("BODY"), QoSymbol("ITEM"));
  EXPECT_STREQ(generator.expandToText(QoSymbol("BODY")), "$$(SECRET)$$(SECRET)!");

  // Set anew, the variable is template text again.
  generator.setLiteral(v, "$$(SECRET)");
  generator.setVariable(v, "$$(SECRET)");
  EXPECT_EQ(page.expand("PAGE"), "<s3cr3t>");
  EXPECT_EQ(errors.text(), "");
}

TEST(QouMacroGen, SelfReferenceStopsAtThePassLimit) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  Page page("[LOOP]\nx$$(LOOP)\n[TWICE]\n$$(TWICE)$$(TWICE)");
  EXPECT_EQ(page.expand("LOOP"), std::string(QouMacroGen::kMaxPasses + 1, 'x') + "$$(LOOP)");
  EXPECT_EQ(errors.text(), "Error: .tpl expansion of \"LOOP\" stopped after 64 passes: a macro refers to itself\n");

  errors.clear();
  EXPECT_EQ(page.expand("TWICE"), "");
  EXPECT_EQ(errors.text(), "Error: .tpl expansion of \"TWICE\" stopped: more than 16777216 bytes\n");
}

TEST(QouMacroGen, PadColumnAndIndentationAreBounded) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  Page page("[PAD]\n$$(PAD:2000000000)|\n[TABS]\n$$(PUSHTAB:2000000000)$$(X)");
  page.generator.setVariable(QoSymbol("X"), "a\nb");
  EXPECT_EQ(page.expand("PAD"), std::string(QouMacroGen::kMaxPadColumn, ' ') + "|");
  EXPECT_EQ(errors.text(), "Error: .tpl variable \"$$(PAD:2000000000)\" asks for column 2000000000, cut to 4096\n");

  errors.clear();
  std::string blanks(QouMacroGen::kMaxTabLevel * 3, ' ');
  EXPECT_EQ(page.expand("TABS"), blanks + "a\n" + blanks + "b");
  EXPECT_EQ(errors.text(),
            "Error: .tpl variable \"$$(PUSHTAB:2000000000)\" asks for indentation level 2000000000, cut to 4096\n");
}

TEST(QouMacroGen, CopiesShareMacrosAndOwnTheirVariables) {
  QoSymbol name("NAME");
  QoSymbol row("ROW");
  auto source = std::make_unique<Page>("[ROW]\n<td>$$(NAME)</td>");
  source->generator.setVariable(name, "template's");
  {
    QouMacroGen instance(source->generator);
    EXPECT_EQ(instance.macros().find(row), source->generator.macros().find(row));
    EXPECT_STREQ(instance.expandToText(row), "<td>template's</td>");
    instance.setVariable(name, "request's");
    EXPECT_STREQ(instance.expandToText(row), "<td>request's</td>");
    instance.clearVariables();
    instance.expandIntoMacro(row, QoSymbol("ROW"));
    EXPECT_STREQ(instance.expandToText(row), "<td></td><td></td>");
  }
  EXPECT_EQ(source->expand("ROW"), "<td>template's</td>");

  // An instance may outlive the template it was copied from.
  QouMacroGen survivor(source->generator);
  source.reset();
  EXPECT_STREQ(survivor.expandToText(row), "<td>template's</td>");
}

TEST(QouMacroGen, WorkersExpandTheirOwnCopiesAtOnce) {
  Page page("[PAGE]\n<h1>$$(TITLE)</h1>$$(ROW)\n[ROW]\n<td>$$(N)</td>");
  ASSERT_TRUE(page.loaded);
  // The workers intern names in the global symbol table, which locks only while
  // somebody has declared a second thread, as the server's workers do.
  qoMutexAddRef();
  std::vector<std::string> results(4);
  std::vector<std::thread> workers;
  for (u32 w = 0; w < results.size(); ++w) {
    workers.emplace_back([&page, &results, w]() {
      QouMacroGen mine(page.generator);
      std::string last;
      for (u32 i = 0; i < 200; ++i) {
        mine.setLiteral(QoSymbol("TITLE"), std::to_string(w).c_str());
        mine.setVariable(QoSymbol("N"), i);
        last = mine.expandToText(QoSymbol("PAGE"));
        mine.clearVariables();
      }
      results[w] = last;
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  qoMutexRelease();
  for (u32 w = 0; w < results.size(); ++w) {
    std::string title = std::to_string(w);
    EXPECT_EQ(results[w], std::string("<h1>") + title + "</h1><td>199</td>");
  }
}

TEST(QouMacroGen, SerialFormCarriesMacrosAndVariables) {
  Page page("[ROW]\n<td>$$(NAME)</td>");
  page.generator.setVariable(QoSymbol("NAME"), "x");
  QoSerialObj stream(256);
  page.generator.write(stream);
  QouMacroGen back;
  EXPECT_TRUE(back.read(stream));
  EXPECT_STREQ(back.expandToText(QoSymbol("ROW")), "<td>x</td>");

  QoSerialObj cut(256);
  cut.writeBytes(stream.bytes(), stream.writeSize() - 1);
  QouMacroGen untouched;
  untouched.setVariable(QoSymbol("NAME"), "kept");
  EXPECT_FALSE(untouched.read(cut));
  EXPECT_STREQ(untouched.variable(QoSymbol("NAME"))->buffer(), "kept");
}

TEST(QouMacroGen, DumpShowsBothSets) {
  QouMacroGen generator;
  QoCbuf body("m");
  generator.addMacro("dumpM", body);
  generator.setVariable(QoSymbol("dumpV"), "v");
  QoCbuf out;
  out << generator;
  EXPECT_STREQ(out.buffer(),
               "QouMacroGen: \n"
               "   -----------mCodeTemplate:---------------\n"
               "   QouMbuf: numBuffers: 1\n"
               "   name: \"dumpM\": lineNum: 0\n"
               "      m\n"
               "   -----------mVariables:------------------\n"
               "   QouMbuf: numBuffers: 1\n"
               "   name: \"dumpV\": lineNum: 0\n"
               "      v\n"
               "\n");
}

}  // namespace
