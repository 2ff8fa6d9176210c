#include "libs/runtime/qo_symbol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_mutex.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

// Built during static initialisation, before main and in whatever order the linker
// chose: the table must come into being for it.
const QoSymbol kMadeStatically("made-by-a-static-initialiser");

// A running total that is not tied to one table, so only the difference between two readings means
// anything.
u64 allocatedBytes() {
  return qoMemReadCounters().heapTransfer;
}

std::string textOf(const QoCbuf& buffer) {
  return std::string(buffer.data(), buffer.cursor());
}

}  // namespace

TEST(QoSymbolTable, FreshTableHandsOutIdsInOrder) {
  QoSymbolTable table;
  // The invalid text and the empty text are entered by the constructor as 0 and 1, so the first
  // text of a caller gets 2.
  EXPECT_EQ(table.count(), 2u);
  EXPECT_EQ(table.intern("*** INVALID SYMBOL ***"), 0u);
  EXPECT_EQ(table.intern(""), 1u);
  EXPECT_EQ(table.intern("alpha"), 2u);
  EXPECT_EQ(table.intern("beta"), 3u);
  EXPECT_EQ(table.intern("alpha"), 2u);
  EXPECT_EQ(table.count(), 4u);
  EXPECT_STREQ(table.text(0), "*** INVALID SYMBOL ***");
  EXPECT_EQ(table.length(0), 22u);
  EXPECT_STREQ(table.text(1), "");
  EXPECT_STREQ(table.text(3), "beta");
  // Ids never handed out read as the empty text.
  EXPECT_STREQ(table.text(4), "");
  EXPECT_EQ(table.length(4000000), 0u);
}

TEST(QoSymbolTable, EmptyAndNulLedTextsAreSymbolOne) {
  QoSymbolTable table;
  u32 before = table.count();
  EXPECT_EQ(table.intern("", 0), 1u);
  EXPECT_EQ(table.intern("abc", 0), 1u);
  // A leading NUL makes the text empty whatever its length, whereas a NUL further in is kept as
  // part of the text.
  EXPECT_EQ(table.intern("\0abc", 4), 1u);
  EXPECT_EQ(table.intern(nullptr), 1u);
  EXPECT_EQ(table.internPair("", ""), 1u);
  EXPECT_EQ(table.count(), before);
}

TEST(QoSymbolTable, FindGivesInternedIdsAndAddsNothing) {
  QoSymbolTable table;
  u32 abc = table.intern("abc");
  u32 ab = table.intern("ab");
  u32 before = table.count();
  EXPECT_EQ(table.find("abc", 3), abc);
  EXPECT_EQ(table.find("abcd", 2), ab);
  EXPECT_EQ(table.find("abd", 3), 0u);
  EXPECT_EQ(table.find("abcabc", 6), 0u);
  EXPECT_EQ(table.find("", 0), 1u);
  EXPECT_EQ(table.count(), before);
  EXPECT_EQ(qoSymbolFind("qoSymbolFind never interned this", 32), QoSymbol());
  QoSymbol known("qoSymbolFind interned this");
  EXPECT_EQ(qoSymbolFind("qoSymbolFind interned this", 26), known);
}

TEST(QoSymbolTable, ExplicitAndMeasuredLengthsAgree) {
  QoSymbolTable table;
  u32 alpha = table.intern("alpha");
  // Only the first five bytes count, so this is the text alpha; a length of -1 has it measured up
  // to the NUL.
  EXPECT_EQ(table.intern("alphabet", 5), alpha);
  EXPECT_EQ(table.intern("alpha", 5), alpha);
  u32 alphabet = table.intern("alphabet", -1);
  EXPECT_NE(alphabet, alpha);
  EXPECT_EQ(table.length(alphabet), 8u);
  // A text with an inner NUL is its own symbol, kept whole.
  u32 inner = table.intern("ab\0cd", 5);
  EXPECT_NE(inner, table.intern("ab"));
  EXPECT_EQ(table.length(inner), 5u);
  EXPECT_EQ(std::string(table.text(inner), 5), std::string("ab\0cd", 5));

  EXPECT_EQ(QoSymbol("gamma"), QoSymbol("gamma-ray", 5));
  EXPECT_EQ(QoSymbol("gamma", -1).length(), 5u);
}

TEST(QoSymbolTable, PairsJoinLikeTheDirectText) {
  QoSymbolTable table;
  struct Case {
    u32 lengthA;
    u32 lengthB;
    i32 passA;  // the length given for a (-1: measured)
  };
  // 2047 joined bytes are built on the stack, 2048 and more on the heap.
  const Case cases[] = {{1000, 1047, -1}, {1000, 1048, -1}, {1000, 1048, 1000},
                        {2047, 1, -1},    {0, 3000, -1},    {4000, 1000, 3500}};
  for (const Case& c : cases) {
    std::string a(c.lengthA, 'a');
    // Makes a longer than the length passed, so a join that measured it anyway would give another
    // text. The last case uses 3500 of its more than 4000 bytes, plus 1000 from b.
    if (c.passA >= 0) {
      a += "-a-tail-that-the-given-length-cuts-off";
    }
    std::string b(c.lengthB, 'b');
    u32 usedA = c.passA < 0 ? static_cast<u32>(a.size()) : static_cast<u32>(c.passA);
    std::string joined = a.substr(0, usedA) + b;
    // The joined text goes in first, so internPair has to find this id rather than add an entry.
    u32 direct = table.intern(joined.c_str(), static_cast<i32>(joined.size()));
    EXPECT_EQ(table.internPair(a.c_str(), b.c_str(), c.passA, -1), direct)
        << c.lengthA << "+" << c.lengthB << " passing " << c.passA;
    EXPECT_EQ(table.length(direct), joined.size());
  }
}

TEST(QoSymbolTable, ALaterLongTextAllocatesOneDoubledBlock) {
  QoSymbolTable table;
  // Ids 0 and 1 live in the first block of 512 bytes.
  EXPECT_EQ(table.chunkCount(), 1u);
  std::string text(600, 'x');
  // Read after the string is built, so that its own storage stays out of the difference.
  u64 before = allocatedBytes();
  table.intern(text.c_str());
  // 600 characters do not fit a block of 512 bytes, so the next block is twice that size. The
  // exact difference also shows that this call takes no other heap memory.
  EXPECT_EQ(allocatedBytes() - before, 1024u);
  EXPECT_EQ(table.chunkCount(), 2u);
}

TEST(QoSymbolTable, ClearForgetsEveryId) {
  QoSymbolTable table;
  table.intern("alpha");
  table.clear();
  // Clearing removes the two built-in entries as well, so even id 0 then reads as the empty text.
  EXPECT_EQ(table.count(), 0u);
  EXPECT_STREQ(table.text(0), "");
  EXPECT_TRUE(table.isValid());
  // A reader that rebuilds the table in id order needs the empty text as a node.
  EXPECT_EQ(table.internExact("*** INVALID SYMBOL ***", 22), 0u);
  EXPECT_EQ(table.internExact("", 0), 1u);
  EXPECT_EQ(table.intern("alpha"), 2u);
}

TEST(QoSymbolTable, ThreadsInterningOverlappingSetsGetOneDenseIdPerText) {
  QoSymbolTable table;
  constexpr int kThreads = 8;
  constexpr int kTexts = 3000;
  std::vector<std::string> texts;
  for (int i = 0; i < kTexts; ++i) {
    texts.push_back("shared/" + std::to_string(i) + ".wav");
  }
  // QO_NONE marks a text that the thread never interned.
  std::vector<std::vector<u32>> ids(kThreads, std::vector<u32>(kTexts, QO_NONE));
  // Each thread writes only its own row of ids and its own counter, so neither vector needs a
  // lock.
  std::vector<int> wrongTexts(kThreads, 0);
  // Held from before the first thread starts until after the last join, so no worker runs outside
  // it.
  qoMutexAddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; the objects captured
    // by reference outlive them because of the joins.
    threads.emplace_back([&, t] {
      // Each thread takes a different, overlapping slice in its own order.
      for (int k = 0; k < kTexts; ++k) {
        // Thread 1 steps by 3 from 397: 397, 400, 403. As 3 divides 3000, it meets each of its
        // texts three times and so also looks up texts it has already interned.
        int i = (k * (2 * t + 1) + t * 397) % kTexts;
        if ((i + t) % 3 == 0) {
          continue;
        }
        u32 id = table.intern(texts[i].c_str());
        ids[t][i] = id;
        // Reads the text back while other threads are still adding, which checks that lookups work
        // during growth.
        if (texts[i] != table.text(id)) {
          ++wrongTexts[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  qoMutexRelease();

  std::set<u32> distinct;
  for (int i = 0; i < kTexts; ++i) {
    u32 agreed = QO_NONE;
    for (int t = 0; t < kThreads; ++t) {
      if (ids[t][i] == QO_NONE) {
        continue;
      }
      // The first id found for a text becomes the one that all other threads must match.
      if (agreed == QO_NONE) {
        agreed = ids[t][i];
      }
      EXPECT_EQ(ids[t][i], agreed) << texts[i];
    }
    if (agreed != QO_NONE) {
      distinct.insert(agreed);
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrongTexts[t], 0);
  }
  // Stops the test before begin() and rbegin() of an empty set are read.
  ASSERT_FALSE(distinct.empty());
  EXPECT_EQ(*distinct.begin(), 2u);
  // With n texts the ids must run from 2 to n + 1; four texts give 2, 3, 4 and 5. A text interned
  // twice would leave a gap or a disagreement above.
  EXPECT_EQ(*distinct.rbegin(), distinct.size() + 1) << "ids are dense";
  EXPECT_EQ(table.count(), distinct.size() + 2);
}

TEST(QoSymbol, StaticInitialisersIntern) {
  // The exact id depends on which static initialisers ran first, so only the two built-in ids are
  // ruled out.
  EXPECT_GE(kMadeStatically.id(), 2u);
  EXPECT_EQ(QoSymbol("made-by-a-static-initialiser"), kMadeStatically);
  EXPECT_STREQ(kMadeStatically.text(), "made-by-a-static-initialiser");
}

TEST(QoSymbol, ConcatenationSkipsUnsetAndEmptySides) {
  QoSymbol base("packs/base");
  QoSymbol unset;
  QoSymbol empty("");
  EXPECT_EQ(base + unset, base);
  EXPECT_EQ(base + empty, base);
  // An unset symbol has a visible text of its own, so joining texts blindly would put the invalid
  // marker in front of the name.
  EXPECT_EQ(unset + base, base);
  EXPECT_EQ(empty + base, base);
  EXPECT_EQ(base + "", base);
  EXPECT_EQ(base + ".tmp", QoSymbol("packs/base.tmp"));
  EXPECT_EQ(base + QoSymbol(".old"), QoSymbol("packs/base.old"));
  EXPECT_TRUE(unset.isEmpty());
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(unset.id(), 0u);
  EXPECT_EQ(empty.id(), 1u);
  EXPECT_STREQ(unset.text(), "*** INVALID SYMBOL ***");
}

TEST(QoSymbol, StreamsWriteTextsAndTheTableDump) {
  QoCbuf out;
  out << QoSymbol("name") << "=" << QoSymbol("") << ";" << QoSymbol16("short");
  EXPECT_EQ(textOf(out), "name=;short");

  QoSymbolTable table;
  table.intern("x");
  QoCbuf dump;
  // Sets base 16 first, so that the dump has a state other than the default to put back.
  dump << qoHex() << table << "after";
  EXPECT_EQ(textOf(dump),
            "QoSymbolTable(3): \n"
            "   0: \"*** INVALID SYMBOL ***\"\n"
            "   1: \"\"\n"
            "   2: \"x\"\n"
            "\n"
            "after");
  EXPECT_EQ(dump.formatState().mBase, 16) << "the dump restores the format state";
}

TEST(QoSymbol, TextOrderIsUnsignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The byte 0xE9 is 233 and sorts after z, which is 122; compared as signed char it would be
  // negative and come first.
  const Case cases[] = {
      {"abc", "abd", -1}, {"abd", "abc", 1},  {"ab", "abc", -1},
      {"abc", "abc", 0},  {"\xE9", "z", 1},   {"Z", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qoSymbolCompareText(QoSymbol(c.a), QoSymbol(c.b)), c.order) << c.a << " " << c.b;
  }

  const char* words[] = {"pear", "\xE9t\xE9", "apple", "zebra", "Apple", "app", ""};
  QoVector<QoSymbol> sorted;
  for (const char* word : words) {
    sorted.push_back(QoSymbol(word));
  }
  // The search below works on this sorted order and returns a position, or -1 when the text is
  // absent.
  qoSymbolSortByText(sorted);
  std::vector<std::string> order;
  for (QoSymbol symbol : sorted) {
    order.push_back(symbol.text());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"", "Apple", "app", "apple", "pear", "zebra", "\xE9t\xE9"}));
  for (u32 i = 0; i < sorted.count(); ++i) {
    EXPECT_EQ(qoSymbolSearchByText(sorted[i], sorted), static_cast<i32>(i));
  }
  // The two misses differ: banana would belong inside the list, 0xFF after its last entry.
  EXPECT_EQ(qoSymbolSearchByText(QoSymbol("banana"), sorted), -1);
  EXPECT_EQ(qoSymbolSearchByText(QoSymbol("\xFF"), sorted), -1);
}

TEST(QoSymbol16, KeepsSmallIdsAndRefusesToAliasLargeOnes) {
  QoSymbol small("sixteen-bit");
  // Holds only while the shared table is small, since a text first interned after 65536 others
  // would not fit.
  ASSERT_LE(small.id(), 0xFFFFu);
  QoSymbol16 narrow("sixteen-bit");
  EXPECT_EQ(narrow.id(), small.id());
  EXPECT_EQ(narrow.symbol(), small);
  EXPECT_STREQ(narrow.text(), "sixteen-bit");

  QoSymbol large;
  // Fills the shared table until an id needs more than 16 bits. The entries stay, so texts first
  // interned after this test no longer fit a QoSymbol16.
  for (u32 i = 0; large.id() <= 0xFFFFu; ++i) {
    large = QoSymbol(("wide/" + std::to_string(i)).c_str());
  }
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  QoSymbol16 refused(large.text());
  // The id becomes 0, the unset symbol, instead of being cut: 65541 cut to 16 bits would be 5, the
  // id of another text.
  EXPECT_EQ(refused.id(), 0u);
  EXPECT_EQ(capture.text(), "Error: symbol id " + std::to_string(large.id()) +
                                " does not fit in 16 bits: \"" + large.text() + "\"\n");
}
