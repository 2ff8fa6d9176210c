#include "libs/datalang/dl_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "libs/datalang/dl_dump.h"
#include "libs/runtime/qo_cbuf.h"
#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

using DlWriterTest = DlLeakCheck;

// write() returns true only when nothing had to be cut, so a case that runs into a cycle or a
// limit fails here even if its text matches. The caller keeps its reference and still has to
// release the atom.
std::string written(DlAtom atom) {
  QoCbuf text;
  EXPECT_TRUE(atom.write(text));
  return text.buffer();
}

// Writes atom, which must need a cut, and returns the text; error holds what qoErr got.
std::string writtenWithCut(DlAtom atom, std::string& error) {
  // The capture has to be in place before the write, since the messages are sent to qoErr while
  // the text is made.
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  QoCbuf text;
  EXPECT_FALSE(atom.write(text));
  error = capture.text();
  return text.buffer();
}

// Members keep the order of the list, which the expected texts rely on. The aggregate takes over
// each value's reference, so fresh atoms can be passed in without a release; an atom that is still
// needed elsewhere goes in through share().
DlAtom aggregateOf(std::initializer_list<std::pair<const char*, DlAtom>> members) {
  DlAtom aggregate(DL_AGGREGATE);
  for (const auto& [name, value] : members) {
    dlTestPut(aggregate, name, value);
  }
  return aggregate;
}

// Stores a shared atom under a second name: both places hold a reference.
void share(DlAtom aggregate, const char* name, DlAtom value) { aggregate.aggregate()->set(QoSymbol(name), value); }

// The atoms are built when the loop reaches the case, not when the table is made. mBuild is a
// std::function because the shared-atom cases capture a local atom, which a plain function pointer
// could not do.
struct TextCase {
  const char* mName;
  std::function<DlAtom()> mBuild;
  const char* mText;
};

// A statement begins with a line feed instead of ending in one, a level is three blanks deep, and
// an aggregate member has an empty line before it unless it is in slot 0.
TEST_F(DlWriterTest, WritesEveryKindOfValue) {
  // The smallest integer is written as a subtraction because 2147483648 alone does not fit an int.
  // In the escape case the character with code 1 becomes \1, and the digit 2 after it becomes \50,
  // its decimal code, as \12 would read as one escape. The source splits the literal there for the
  // same reason: \x would take in the 2.
  const TextCase cases[] = {
      {"empty aggregate", [] { return DlAtom(DL_AGGREGATE); }, ""},
      {"scalars",
       [] {
         // Floats are rounded to two decimals and padded to six characters by default: 1.236 gives
         // two blanks and 1.24, after the blank that follows the equals sign.
         return aggregateOf({{"i", DlAtom(42)},
                             {"n", DlAtom(-7)},
                             {"f", DlAtom(1.236f)},
                             {"s", DlAtom("x")},
                             {"t", DlAtom(true)},
                             {"u", DlAtom(false)}});
       },
       "\ni = 42;\nn = -7;\nf =   1.24;\ns = \"x\";\nt = true;\nu = false;"},
      {"the smallest integer", [] { return aggregateOf({{"m", DlAtom(INT_MIN)}}); }, "\nm = (-2147483647 - 1);"},
      {"escapes",
       [] { return aggregateOf({{"s", DlAtom("say \"hi\"\n\t\\ \x01"
                                             "2")}}); },
       "\ns = \"say \\\"hi\\\"\\n\\t\\\\ \\1\\50\";"},
      {"null member", [] { return aggregateOf({{"k", DlAtom()}, {"j", DlAtom(1)}}); }, "\nk = null;\nj = 1;"},
      {"nested aggregate",
       [] {
         return aggregateOf({{"a", DlAtom(1)},
                             {"b", aggregateOf({{"c", DlAtom("x")}})},
                             {"d", dlTestArray({DlAtom(1), DlAtom(2)})}});
       },
       "\na = 1;\n\nb =\n{\n   c = \"x\";\n};\nd = [ 1, 2 ];"},
      {"aggregate in slot 0", [] { return aggregateOf({{"b", aggregateOf({{"c", DlAtom(1)}})}}); },
       "\nb =\n{\n   c = 1;\n};"},
      {"two levels in",
       [] { return aggregateOf({{"a", aggregateOf({{"b", aggregateOf({{"c", DlAtom(1)}})}})}}); },
       "\na =\n{\n   b =\n   {\n      c = 1;\n   };\n};"},
      {"one-line literal", [] { return aggregateOf({{"d", dlTestArray({DlAtom(1), DlAtom(2), DlAtom(3)})}}); },
       "\nd = [ 1, 2, 3 ];"},
      {"empty array", [] { return aggregateOf({{"d", DlAtom(DL_ARRAY)}}); }, "\nd = [  ];"},
      {"multi-line literal",
       [] { return aggregateOf({{"d", dlTestArray({dlTestArray({DlAtom(1)}), DlAtom(2)})}}); },
       "\nd = \n[ \n   [ 1 ], \n   2\n];"},
      {"aggregate in a literal",
       [] { return aggregateOf({{"d", dlTestArray({aggregateOf({{"x", DlAtom(1)}})})}}); },
       "\nd = \n[ \n   { \n      x = 1;\n   }\n];"},
      {"holes",
       [] {
         // Index 1 stays unset, so the array is written as one statement for each element that is
         // set, d[0] and d[2], and not as a literal.
         DlAtom array = dlTestArray({DlAtom(1)});
         DlAtom three(3);
         array.array()->set(2, three);
         three.release();
         return aggregateOf({{"d", array}});
       },
       "\nd[0] = 1;\nd[2] = 3;"},
      {"holes in a nested array",
       [] {
         // Only inner has a hole, at index 0, yet the outer array is split into statements too,
         // which gives d[1][1] = 5. The last element has no hole below it and stays a literal.
         DlAtom inner(DL_ARRAY);
         DlAtom five(5);
         inner.array()->set(1, five);
         five.release();
         return aggregateOf({{"d", dlTestArray({aggregateOf({{"x", DlAtom(1)}}), inner, dlTestArray({DlAtom(2)})})}});
       },
       "\n\nd[0] =\n{\n   x = 1;\n};\nd[1][1] = 5;\nd[2] = [ 2 ];"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.mName);
    DlAtom root = c.mBuild();
    EXPECT_EQ(written(root), c.mText);
    // The build functions have passed on or released their own references, so releasing the root
    // is all the cleanup a case needs.
    root.release();
  }
}

// An array at the top gives an empty text and still counts as a complete write. On its own it is
// written through dlWriteArrayLiteral or dlWriteArrayStatements.
TEST_F(DlWriterTest, ScalarsWriteTheirValueAndArraysNothing) {
  const TextCase cases[] = {
      {"integer", [] { return DlAtom(12); }, "12"},
      {"string", [] { return DlAtom("a b"); }, "\"a b\""},
      {"array", [] { return dlTestArray({DlAtom(1)}); }, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.mName);
    DlAtom atom = c.mBuild();
    EXPECT_EQ(written(atom), c.mText);
    atom.release();
  }
}

TEST_F(DlWriterTest, FollowsTheStreamFormat) {
  DlAtom root = aggregateOf({{"f", DlAtom(2.5f)}, {"i", DlAtom(255)}, {"b", aggregateOf({{"c", DlAtom(1)}})}});
  QoCbuf text;
  // Width 0 and three decimals turn 2.5 into 2.500 with no padding, hex turns 255 into 0xff, and
  // the indent puts three blanks before the top level.
  text << qoFloatFormat(0, 3) << qoHex() << qoIndent();
  text << "x";
  EXPECT_TRUE(root.write(text));
  // Every line is indented, the empty one before a brace too.
  EXPECT_STREQ(text.buffer(), "   x\n   f = 2.500;\n   i = 0xff;\n   \n   b =\n   {\n      c = 0x1;\n   };");
  root.release();
}

// The first place of a shared atom is written in full and later ones refer to it in a
// form the parser can resolve where the reference stands.
TEST_F(DlWriterTest, SharedAtomsAreReferredTo) {
  DlAtom shared = aggregateOf({{"v", DlAtom(1)}});
  const TextCase cases[] = {
      {"at the root",
       [&] {
         DlAtom root = aggregateOf({{"a", DlAtom(1)}});
         share(root, "x", shared);
         share(root, "y", shared);
         return root;
       },
       "\na = 1;\n\nx =\n{\n   v = 1;\n};\ny = x;"},
      {"from inside a brace, to a finished root member",
       [&] {
         DlAtom root(DL_AGGREGATE);
         share(root, "x", shared);
         DlAtom inner(DL_AGGREGATE);
         share(inner, "y", shared);
         dlTestPut(root, "b", inner);
         return root;
       },
       "\nx =\n{\n   v = 1;\n};\n\nb =\n{\n   y = .x;\n};"},
      {"within the same brace",
       [&] {
         DlAtom inner(DL_AGGREGATE);
         share(inner, "p", shared);
         share(inner, "q", shared);
         return aggregateOf({{"b", inner}});
       },
       "\nb =\n{\n   p =\n   {\n      v = 1;\n   };\n   q = p;\n};"},
      {"elements of a literal and statements by reference",
       [&] {
         DlAtom root(DL_AGGREGATE);
         share(root, "x", shared);
         DlAtom list(DL_ARRAY);
         list.array()->set(QO_NONE, shared);
         list.array()->set(QO_NONE, shared);
         dlTestPut(root, "l", list);
         DlAtom holes(DL_ARRAY);
         holes.array()->set(1, shared);
         dlTestPut(root, "h", holes);
         return root;
       },
       "\nx =\n{\n   v = 1;\n};\nl = \n[ \n   x, \n   x\n];\nh[1] = x;"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.mName);
    DlAtom root = c.mBuild();
    EXPECT_EQ(written(root), c.mText);
    root.release();
  }
  shared.release();
}

// No text can make a brace refer into a brace still open around it: the place is
// written in full again, and the write says the copies are not shared.
TEST_F(DlWriterTest, ACopyThatCannotBeSharedFailsTheWrite) {
  DlAtom shared = aggregateOf({{"v", DlAtom(1)}});
  DlAtom inner(DL_AGGREGATE);
  share(inner, "p", shared);
  DlAtom deeper(DL_AGGREGATE);
  share(deeper, "q", shared);
  dlTestPut(inner, "c", deeper);
  DlAtom root = aggregateOf({{"b", inner}});
  std::string error;
  EXPECT_EQ(writtenWithCut(root, error),
            "\nb =\n{\n   p =\n   {\n      v = 1;\n   };\n   \n   c =\n   {\n      q =\n      {\n         v = 1;\n      "
            "};\n   };\n};");
  EXPECT_EQ(error, "DL writer: 1 containers held in several places were written in full again; the copies will not be "
                   "shared\n");
  root.release();
  shared.release();
}

TEST_F(DlWriterTest, MimicsWrittenEarlierGetAMimicLine) {
  DlAtom root(DL_AGGREGATE);
  DlAtom base = aggregateOf({{"k", DlAtom(1)}});
  // This atom has no place under root and so no name in the text. Its mimic line is left out, and
  // the write still counts as complete.
  DlAtom outside = aggregateOf({{"z", DlAtom(2)}});
  share(root, "base", base);
  DlAtom derived = aggregateOf({{"own", DlAtom(3)}});
  derived.aggregate()->addMimic(base);
  derived.aggregate()->addMimic(outside);
  dlTestPut(root, "d", derived);
  EXPECT_EQ(written(root), "\nbase =\n{\n   k = 1;\n};\n\nd =\n{\n   own = 3;\n   \n   mimic .base;\n};");
  root.release();
  base.release();
  outside.release();
}

TEST_F(DlWriterTest, CyclesAreCutWithNull) {
  // One cycle runs through an array and one through an aggregate. The outer atom is written as
  // usual and just the place where it would open again becomes null, so the write goes on and
  // reports both cuts in the order they were met.
  DlAtom root(DL_AGGREGATE);
  DlAtom list(DL_ARRAY);
  dlTestPut(root, "x", list);
  list.array()->set(QO_NONE, list);
  DlAtom self(DL_AGGREGATE);
  dlTestPut(root, "a", self);
  share(self, "me", self);
  std::string error;
  EXPECT_EQ(writtenWithCut(root, error), "\nx = \n[ \n   null\n];\n\na =\n{\n   me = null;\n};");
  EXPECT_EQ(error, "DL writer: atom " + std::to_string(list.id()) + " contains itself; written as null\n" +
                       "DL writer: atom " + std::to_string(self.id()) + " contains itself; written as null\n");
  // A cycle is never freed by releasing the root: break it by hand.
  list.array()->clear();
  // Clearing drops the reference each atom holds to itself and leaves the one from root, so the
  // release below can free both.
  self.aggregate()->clear();
  root.release();
}

// Each level holds the one below twice, so written in full the text would double per level.
TEST_F(DlWriterTest, SharedSubTreesCannotGrowWithoutBound) {
  // After 40 rounds there are just 41 arrays, but written in full they would give 2 to the power
  // of 41 ones, over two million million.
  DlAtom level = dlTestArray({DlAtom(1), DlAtom(1)});
  for (u32 i = 0; i < 40; ++i) {
    DlAtom next(DL_ARRAY);
    next.array()->set(QO_NONE, level);
    next.array()->set(QO_NONE, level);
    // next holds two references by now, so the test's own can go before the handle moves on to the
    // new level.
    level.release();
    level = next;
  }
  DlAtom root = aggregateOf({{"bomb", level}});
  std::string error;
  std::string text = writtenWithCut(root, error);
  EXPECT_LT(text.size(), 16u << 20) << "about 12 MiB";
  // rfind with position 0 tests for a prefix; the amount named after it is left open.
  EXPECT_EQ(error.rfind("DL writer: text cut after ", 0), 0u) << error;
  EXPECT_EQ(text.substr(text.size() - 3), "\n];") << "the brackets are closed";
  root.release();
}

TEST_F(DlWriterTest, NestingIsCutAtTheDepthLimit) {
  DlAtom root(DL_AGGREGATE);
  // A copied handle takes no reference, so at can walk down the chain and root alone is released
  // at the end.
  DlAtom at = root;
  for (u32 i = 0; i < kDlWriteMaxDepth + 10; ++i) {
    DlAtom next(DL_AGGREGATE);
    dlTestPut(at, "a", next);
    at = next;
  }
  std::string error;
  std::string text = writtenWithCut(root, error);
  EXPECT_NE(text.find("a = null;"), std::string::npos);
  // One message is expected although the chain goes on below the cut: nothing beneath the null is
  // visited.
  EXPECT_EQ(error, "DL writer: nesting deeper than 512; written as null\n");
  root.release();
}

TEST_F(DlWriterTest, EntryPointsForArraysAndMembers) {
  DlAtom holes(DL_ARRAY);
  DlAtom two(2);
  holes.array()->set(1, two);
  two.release();
  DlAtom plain = dlTestArray({DlAtom(1), DlAtom("s")});
  DlAtom root = aggregateOf({{"k", DlAtom(1)}});
  // The five calls share one buffer, so the expected text is their output end to end. It shows
  // that a bare literal has no line feed before it and no semicolon after it.
  QoCbuf text;
  EXPECT_TRUE(dlWriteArrayStatements(text, holes, "list"));
  EXPECT_TRUE(dlWriteArrayStatements(text, plain, "p"));
  EXPECT_TRUE(dlWriteArrayLiteral(text, plain));
  // A literal cannot skip an index, so here the hole at 0 is written as null, where the statement
  // form above left it out.
  EXPECT_TRUE(dlWriteArrayLiteral(text, holes));
  EXPECT_TRUE(dlWriteMembers(text, root));
  EXPECT_STREQ(text.buffer(), "\nlist[1] = 2;\np = [ 1, \"s\" ];[ 1, \"s\" ][ null, 2 ]\nk = 1;");
  holes.release();
  plain.release();
  root.release();
}

TEST_F(DlWriterTest, UnknownAtomsAreReported) {
  DlAtom freed(1);
  freed.release();
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  QoCbuf text;
  DlAtom().write(text);
  freed.write(text);
  EXPECT_STREQ(text.buffer(), "");
  // The number in the message is the atom's id. An atom made without a value has 4294967295, and a
  // released handle still carries its old id.
  EXPECT_EQ(capture.text(), "Error printing atom with unknown type: 4294967295\nError printing atom with unknown type: " +
                                std::to_string(freed.id()) + "\n");
}

using DlDumpTest = DlLeakCheck;

// The stream operator gives the debugging form with id, type and count, not DL text. Passing the
// handle by value does not change the count, which is why ref: 1 is expected.
std::string dumped(DlAtom atom) {
  QoCbuf text;
  text << atom;
  return text.buffer();
}

std::string id(DlAtom atom) { return std::to_string(atom.id()); }

TEST_F(DlDumpTest, AtomDumps) {
  DlAtom text("x");
  DlAtom number(5);
  EXPECT_EQ(dumped(text), "DlAtom: ( Id: " + id(text) + "\ttype: DL_STRING\tref: 1\tvalue:  \"x\" )");
  EXPECT_EQ(dumped(DlAtom()), "DlAtom: ( Id: 4294967295\ttype: DL_INVALID\tref: 0\tvalue: NULL )");
  QoCbuf hex;
  hex << qoHex() << number << " " << 16u;
  EXPECT_EQ(std::string(hex.buffer()), "DlAtom: ( Id: " + id(number) + "\ttype: DL_INTEGER\tref: 1\tvalue: 5 ) 0x10")
      << "base 10 inside, the caller's base restored";
  text.release();
  number.release();
}

TEST_F(DlDumpTest, ContainerDumps) {
  DlAtom base = aggregateOf({{"k", DlAtom(1)}});
  DlAtom list = dlTestArray({DlAtom(2)});
  DlAtom seven(7);
  // The gap at indexes 1 and 2 shows that NumAtoms counts the elements that are set, here 2, and
  // that unset ones get no line.
  list.array()->set(3, seven);
  seven.release();
  DlAtom root = aggregateOf({{"l", list}, {"n", DlAtom()}});
  root.aggregate()->addMimic(base);
  std::string element = id(list.array()->get(0));
  std::string last = id(list.array()->get(3));
  std::string null = "DlAtom: ( Id: 4294967295\ttype: DL_INVALID\tref: 0\tvalue: NULL )";
  // Atoms below the root are dumped in full down to the list's elements, but the members of a
  // mimic show just their type. The null member counts towards NumAtoms.
  EXPECT_EQ(dumped(root), "DlAtom: ( Id: " + id(root) + "\ttype: DL_AGGREGATE\tref: 1\tvalue: " +
                              "\n   DlAggregate: NumAtoms: 2\n" +
                              "      \"l\",                DlAtom: ( Id: " + id(list) + "\ttype: DL_ARRAY\tref: 1\tvalue: " +
                              "\n         DlArray: NumAtoms: 2\n" +
                              "            [0]:                DlAtom: ( Id: " + element +
                              "\ttype: DL_INTEGER\tref: 1\tvalue: 2 )\n" +
                              "            [3]:                DlAtom: ( Id: " + last +
                              "\ttype: DL_INTEGER\tref: 1\tvalue: 7 )\n" +
                              "            \n       )\n" +
                              "      \"n\",                " + null + "\n" +
                              "      mimic[0], id: " + id(base) + "\n" +
                              "         DlAggregate: NumAtoms: 1\n" +
                              "            \"k\",                DL_INTEGER\n )");
  QoCbuf shallow;
  // The array itself is streamed here, not its atom, so the atom's header is missing; the shallow
  // flag reduces each element to its type.
  shallow << qoSetFlags(QO_STREAM_SHALLOW) << *list.array();
  EXPECT_STREQ(shallow.buffer(), "DlArray: NumAtoms: 2\n   [0]:                DL_INTEGER\n   [3]:                DL_INTEGER\n   \n");
  root.release();
  base.release();
}

TEST_F(DlDumpTest, CyclesEndTheDump) {
  DlAtom list(DL_ARRAY);
  list.array()->set(QO_NONE, list);
  std::string text = dumped(list);
  EXPECT_NE(text.find("(cycle)"), std::string::npos) << text;
  list.array()->clear();
  list.release();
}

// text and then blanks up to width.
std::string padded(const std::string& text, size_t width) {
  // The sizes are unsigned, so the difference may be taken only when text is the shorter one;
  // otherwise it would wrap to a huge count. A longer text is returned uncut.
  return text + std::string(text.size() < width ? width - text.size() : 0, ' ');
}

// The database dump: one line per live id, and for atoms held from outside the
// containers (here by the test's own handle) their number and the atom dump.
TEST_F(DlDumpTest, DatabaseDump) {
  DlAtom word("w");
  DlAtom list(DL_ARRAY);
  list.array()->set(QO_NONE, word);
  // From here on the list alone holds word, so word's line has no number in brackets and no atom
  // dump.
  word.release();
  QoCbuf text;
  text << dlDb;
  std::string dump = text.buffer();
  EXPECT_EQ(dump.rfind("DlDb: \n   0:   type: DL_AGGREGATE  refCount: 1 (1)      value: ", 0), 0u) << dump;
  std::string symbol = std::to_string(QoSymbol("w").id());
  // The columns end at 5, 25 and 46, padded from the inside out. With a one-digit id, the type
  // starts at 5 and its 15 characters reach 20, so five blanks follow. The value of a string is
  // the id of its symbol.
  std::string wordLine = padded(padded(padded(id(word) + ": ", 5) + "type: DL_STRING", 25) + "refCount: 1", 46) +
                         "value: " + symbol + "\n";
  std::string listLine = padded(padded(padded(id(list) + ": ", 5) + "type: DL_ARRAY", 25) + "refCount: 1 (1)", 46) +
                         "value: " + id(word) + ", DlAtom: ( Id: " + id(list) + "\ttype: DL_ARRAY";
  EXPECT_NE(dump.find("\n   " + wordLine), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n   " + listLine), std::string::npos) << dump;
  EXPECT_EQ(dump.substr(dump.size() - 1), "\n");
  list.release();
}

}  // namespace
