/*
 * Checks the binary forms that symbols, symbol tables, text buffers, tree node arrays and debug
 * token states take in a QoSerialObj. Values are written, measured and read back into a second
 * object that often holds old content, which the read has to replace. Other tests build streams by
 * hand with wrong counts, lengths or links and check that the reader refuses them and what it
 * leaves in the target. The symbol text mode and the token registry are shared by the whole
 * process, so the symbol tests reset the mode and the token tests use names of their own.
 */
#include "libs/runtime/qo_serial_forms.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_obj.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qou_debug_token.h"

namespace {

// Stops at the write length, so spare buffer space behind the written bytes never enters a
// comparison.
std::vector<u8> written(const QoSerialObj& s) {
  return std::vector<u8>(s.bytes(), s.bytes() + s.writeSize());
}

// Symbol tests leave the process-wide mode as they found it.
class QoSerialSymbol : public testing::Test {
 protected:
  // The fixture is destroyed even when a failed ASSERT leaves the test body early, so text mode
  // cannot leak into later tests.
  ~QoSerialSymbol() override { qoSymbolSetSerialText(false); }
};

TEST_F(QoSerialSymbol, BothModesRoundTrip) {
  QoSymbol name("serial_symbol_name");
  QoSymbol16 shortName("serial_symbol_short");
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "text mode" : "id mode");
    qoSymbolSetSerialText(text);
    QoSerialObj s(16);
    qoSerialWriteSymbol(s, name);
    qoSerialWriteSymbol(s, shortName);
    qoSerialWriteSymbol(s, QoSymbol(""));
    // Text mode stores the characters plus a NUL: 18 + 1, 19 + 1 and 0 + 1. Id mode stores a u32
    // for QoSymbol and a u16 for QoSymbol16, 10 bytes in all.
    EXPECT_EQ(s.writeSize(), text ? 19u + 20u + 1u : 4u + 2u + 4u);
    QoSymbol back;
    QoSymbol16 shortBack;
    QoSymbol empty;
    EXPECT_TRUE(qoSerialReadSymbol(s, back));
    EXPECT_TRUE(qoSerialReadSymbol(s, shortBack));
    EXPECT_TRUE(qoSerialReadSymbol(s, empty));
    EXPECT_EQ(back, name);
    EXPECT_EQ(shortBack, shortName);
    // The empty text has the fixed id 1, which keeps it distinct from id 0, the invalid symbol.
    EXPECT_EQ(empty.id(), 1u);
    EXPECT_EQ(s.remaining(), 0u);
  }
}

TEST_F(QoSerialSymbol, TextModeWritesTheText) {
  qoSymbolSetSerialText(true);
  QoSerialObj s(16);
  qoSerialWriteSymbol(s, QoSymbol("ab"));
  EXPECT_EQ(written(s), (std::vector<u8>{'a', 'b', 0}));
  qoSymbolSetSerialText(false);
  EXPECT_FALSE(qoSymbolSerialText());
}

TEST_F(QoSerialSymbol, RefusesUnknownIdsAndCutTexts) {
  QoSerialObj ids(16);
  ids.write(u32{0xFFFFFF00u}).write(u16{0xFFFF});
  // The symbol starts out valid, so id 0 after the read shows that a refusal overwrites the target
  // instead of leaving its old value.
  QoSymbol symbol("previous");
  EXPECT_FALSE(qoSerialReadSymbol(ids, symbol));
  EXPECT_EQ(symbol.id(), 0u);
  EXPECT_TRUE(ids.failed());

  qoSymbolSetSerialText(true);
  // A stream built from a string holds its characters without the NUL, so the text read runs to
  // the end and finds no terminator.
  QoSerialObj cut("no terminator");
  EXPECT_FALSE(qoSerialReadSymbol(cut, symbol));
  EXPECT_EQ(symbol.id(), 0u);
  QoSymbol16 shortSymbol("previous");
  QoSerialObj empty(4);
  EXPECT_FALSE(qoSerialReadSymbol(empty, shortSymbol));
  EXPECT_EQ(shortSymbol.id(), 0u);
}

TEST(QoSerialSymbolTable, RoundTripKeepsIds) {
  QoSymbolTable source;
  std::string longText(3000, 'x');
  const char* texts[] = {"alpha", "beta", longText.c_str(), "with\nnewline", "\xE9t\xE9"};
  for (const char* text : texts) {
    source.intern(text);
  }
  QoSerialObj s(64);
  qoSerialWriteSymbolTable(s, source);

  QoSymbolTable target;
  // This entry would shift every later id if the read appended; the table has to be replaced for
  // the ids to match.
  target.intern("something else first");
  ASSERT_TRUE(qoSerialReadSymbolTable(s, target));
  EXPECT_EQ(s.remaining(), 0u);
  ASSERT_EQ(target.count(), source.count());
  for (u32 id = 0; id < source.count(); ++id) {
    EXPECT_STREQ(target.text(id), source.text(id)) << id;
    EXPECT_EQ(target.length(id), source.length(id));
  }
  EXPECT_STREQ(target.text(0), "*** INVALID SYMBOL ***");
  // Text by id is not enough: interning also has to find the loaded texts again and return their
  // old ids.
  EXPECT_EQ(target.intern(""), 1u);
  for (const char* text : texts) {
    EXPECT_EQ(target.intern(text), source.intern(text));
  }
}

TEST(QoSerialSymbolTable, RefusesBadTables) {
  struct Case {
    const char* what;
    std::vector<u32> words;  // written as u32s
    // A count that cannot fit the data is refused before the old entries are dropped; the other
    // errors show up only once loading has begun.
    bool tableCleared;
  };
  // The first word is the count and the lengths follow, so {3, 0, 0, 0} describes three empty
  // texts.
  const Case cases[] = {
      {"count beyond the data", {1000, 0}, false},
      {"length beyond the data", {2, 22, 500}, true},
      {"repeated text", {3, 0, 0, 0}, true},  // "", "", "": the ids would shift
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoSerialObj s(64);
    for (u32 word : c.words) {
      s.write(word);
    }
    QoSymbolTable table;
    table.intern("kept");
    EXPECT_FALSE(qoSerialReadSymbolTable(s, table));
    EXPECT_TRUE(s.failed());
    // A new table already holds the invalid symbol and the empty text, so with "kept" the count is
    // 3 exactly when the table was left alone.
    EXPECT_EQ(table.count() == 3, !c.tableCleared);
  }
}

struct CbufState {
  std::string text;
  i32 numLines;
  u8 tabSize;
  u16 numTabs;
  u8 flags;
  u8 base;
};

// Takes the text by its length, the cursor, so a zero byte inside it would be compared as well.
CbufState stateOf(QoCbuf& buffer) {
  QoStreamFormatState& f = buffer.formatState();
  return {std::string(buffer.data(), buffer.cursor()), buffer.numLines(), f.mTabSize, f.mNumTabs,
          f.mFlags, f.mBase};
}

TEST(QoSerialCbuf, CompactLayout) {
  QoCbuf buffer("ab");
  QoSerialObj s(16);
  qoSerialWriteCbuf(s, buffer);
  // In order: form byte 1, u16 length 2, tab size 3, u16 tab count 0, flags 0, number base 10,
  // then the text without a terminator.
  EXPECT_EQ(written(s), (std::vector<u8>{1, 2, 0, 3, 0, 0, 0, 10, 'a', 'b'}));
}

TEST(QoSerialCbuf, RoundTripsBothForms) {
  // 70000 is above 65535, the most a u16 length can hold, so this text cannot use the compact
  // form.
  std::string big(70000, 'q');
  big[12] = '\n';
  struct Case {
    const char* what;
    std::string text;
    bool countLines;
    // One form byte, then a u16 length or 8 bytes for the wider form, then 5 bytes of format
    // state: tab size 1, tab count 2, flags 1, base 1. The compact case has 9 characters and so
    // takes 8 + 9 = 17 bytes.
    u32 bytes;  // header size
  };
  const Case cases[] = {
      {"compact", "one\ntwo\n\xFF", false, 1 + 2 + 5},
      {"lines counted", "one\ntwo\n", true, 1 + 8 + 5},
      {"long", big, false, 1 + 8 + 5},
      {"empty", "", false, 1 + 2 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoCbuf source;
    source << qoTabSize(4) << qoSetTabs(2) << qoHex() << qoSetFlags(1);
    // With two tabs set, << would put indentation before the text; write() adds the bytes as they
    // are, which the size check relies on.
    source.write(c.text.data(), static_cast<u32>(c.text.size()));
    source.setLineCounting(c.countLines);
    QoSerialObj s(16);
    qoSerialWriteCbuf(s, source);
    EXPECT_EQ(s.writeSize(), c.bytes + c.text.size());

    QoCbuf target("old text that is longer than some");
    ASSERT_TRUE(qoSerialReadCbuf(s, target));
    CbufState a = stateOf(source);
    CbufState b = stateOf(target);
    EXPECT_EQ(b.text, a.text);
    EXPECT_EQ(b.numLines, a.numLines);
    EXPECT_EQ(b.tabSize, 4);
    EXPECT_EQ(b.numTabs, 2);
    EXPECT_EQ(b.flags, 1);
    EXPECT_EQ(b.base, 16);
    // Two zero bytes must follow the text inside the buffer, even where longer old text stood
    // before.
    EXPECT_GE(target.size(), target.cursor() + 2);
    EXPECT_EQ(target.data()[target.cursor()], 0);
    EXPECT_EQ(target.data()[target.cursor() + 1], 0);
  }
}

TEST(QoSerialCbuf, RefusesTextBeyondTheData) {
  QoSerialObj s(16);
  // The header is complete and promises 100 bytes of text, but only 5 follow. The length has to be
  // checked before the target is touched.
  s.write(u8{1}).write(u16{100}).write(u8{3}).write(u16{0}).write(u8{0}).write(u8{10});
  s.writeBytes("short", 5);
  QoCbuf target("unchanged");
  EXPECT_FALSE(qoSerialReadCbuf(s, target));
  EXPECT_TRUE(s.failed());
  EXPECT_STREQ(target.data(), "unchanged");
}

TEST(QoSerialTreeNodes, RoundTripOfAMapWithFreeNodes) {
  QoTreeMap<> map(32);
  for (u32 key : {5u, 3u, 9u, 1u, 4u, 7u}) {
    map.insert(key);
  }
  // Erasing two keys mixes free nodes with live ones. Links are node indices, so each node has to
  // come back at its old index.
  map.erase(map.find(3));
  map.erase(map.find(9));
  QoSerialObj s(16);
  qoSerialWriteTreeNodes(s, map.nodes());
  // Count and capacity take 8 bytes, and each node takes four u32 links, 16 bytes.
  EXPECT_EQ(s.writeSize(), 8u + 16u * map.nodes().count());

  QoVector<QoTreeNode> read;
  ASSERT_TRUE(qoSerialReadTreeNodes(s, read));
  ASSERT_EQ(read.count(), map.nodes().count());
  EXPECT_EQ(read.capacity(), map.nodes().capacity());
  for (u32 i = 0; i < read.count(); ++i) {
    const QoTreeNode& a = map.nodes()[i];
    const QoTreeNode& b = read[i];
    EXPECT_EQ(std::vector<u32>(std::begin(a.mLinks), std::end(a.mLinks)),
              std::vector<u32>(std::begin(b.mLinks), std::end(b.mLinks)))
        << "node " << i;
  }
}

TEST(QoSerialTreeNodes, RefusesInconsistentTables) {
  struct Case {
    const char* what;
    std::vector<u32> words;
  };
  // Words are count, capacity, then four links per node with the parent last. 0x10000000 nodes of
  // 16 bytes make 2^32 bytes, which wraps to 0 in 32 bits, so a size check in u32 would accept
  // them. With two nodes the valid links are 0, 1 and QO_NONE, hence the refused 2.
  const Case cases[] = {
      {"count above capacity", {2, 1, QO_NONE, 0, 0, QO_NONE, QO_NONE, 0, 0, QO_NONE}},
      {"count beyond the data", {0x10000000, 0x10000000}},
      {"nodes cut short", {2, 2, QO_NONE, 0, 0, QO_NONE, QO_NONE}},
      {"link past the nodes", {2, 2, QO_NONE, 0, 0, QO_NONE, QO_NONE, 2, 0, QO_NONE}},
      {"parent past the nodes", {1, 1, QO_NONE, QO_NONE, QO_NONE, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoSerialObj s(16);
    for (u32 word : c.words) {
      s.write(word);
    }
    QoVector<QoTreeNode> nodes;
    // The one node already present shows that a refused read leaves the target as it was.
    nodes.push_back(QoTreeNode{});
    EXPECT_FALSE(qoSerialReadTreeNodes(s, nodes));
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(nodes.count(), 1u);
  }
}

// The capacity is a reservation only: a huge one with few nodes must not size memory.
TEST(QoSerialTreeNodes, BoundsAnOversizedCapacity) {
  QoSerialObj s(16);
  s.write(u32{1}).write(u32{0xFFFFFFFFu});
  s.write(QO_NONE).write(QO_NONE).write(QO_NONE).write(QO_NONE);
  QoVector<QoTreeNode> nodes;
  ASSERT_TRUE(qoSerialReadTreeNodes(s, nodes));
  EXPECT_EQ(nodes.count(), 1u);
  // Reserving the stated capacity would take 2^32 nodes of 16 bytes, 64 GiB, for a single node.
  EXPECT_LE(nodes.capacity(), 2u + kTreeNodeSpare);
}

TEST(QouDebugTokenSerial, SaveAndLoadRestoreStatesByName) {
  QouDebugToken first("serial_test_first", 1, "first test token");
  QouDebugToken second("serial_test_second", "second test token");
  qouDebugTokenEnable(QoSymbol("serial_test_first"));

  QoSerialObj saved(64);
  qouDebugTokenSave(saved);
  u32 count = 0;
  // Peeking through a copy leaves the read cursor of the saved stream at 0, where the load has to
  // start.
  QoSerialObj peek(saved);
  peek.read(count);
  EXPECT_EQ(count, qouDebugTokenRegistry()->mCount);

  // Both states are reversed before the load, so it has to switch one token on and the other off.
  qouDebugTokenDisable(QoSymbol("serial_test_first"));
  qouDebugTokenEnable(QoSymbol("serial_test_second"));
  ASSERT_TRUE(qouDebugTokenLoad(saved));
  EXPECT_TRUE(first.isEnabled());
  EXPECT_FALSE(second.isEnabled());

  // Unknown names are ignored, tokens the stream does not name keep their state.
  QoSerialObj partial(64);
  // The flag after an unknown name still has to be consumed, or the next name would be read from
  // the wrong byte.
  partial.write(u32{2}).write("no_such_token").write(true).write("serial_test_first").write(false);
  qouDebugTokenEnable(QoSymbol("serial_test_second"));
  ASSERT_TRUE(qouDebugTokenLoad(partial));
  EXPECT_FALSE(first.isEnabled());
  EXPECT_TRUE(second.isEnabled());
}

TEST(QouDebugTokenSerial, LoadStopsAtACutPair) {
  QouDebugToken token("serial_test_cut", "cut test token");
  QoSerialObj cut(64);
  // The count promises two pairs, but the second has a name and no flag. Pairs take effect as they
  // are read, and a later failure does not undo them.
  cut.write(u32{2}).write("serial_test_cut").write(true).write("serial_test_cut");
  EXPECT_FALSE(qouDebugTokenLoad(cut));
  EXPECT_TRUE(token.isEnabled());  // the whole first pair was applied

  QoSerialObj huge(64);
  // The one pair present would disable the token. It stays enabled, so the impossible count is
  // refused before any pair is applied.
  huge.write(u32{0xFFFFFFFFu}).write("serial_test_cut").write(false);
  EXPECT_FALSE(qouDebugTokenLoad(huge));
  EXPECT_TRUE(token.isEnabled());
}

}  // namespace
