#include "server/text/wbs_name_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/text/wbs_html_entity.h"
#include "server/text/wbs_http_names.h"

namespace {

std::vector<const char*> pointers(const std::vector<std::string>& names) {
  std::vector<const char*> out;
  for (const std::string& name : names) {
    out.push_back(name.c_str());
  }
  return out;
}

// The position of each distinct name's first occurrence.
std::map<std::string, u16> firstPositions(const std::vector<std::string>& names) {
  std::map<std::string, u16> positions;
  for (u16 i = 0; i < names.size(); ++i) {
    positions.emplace(names[i], i);
  }
  return positions;
}

// Every name is found at a position that holds it; the near misses (each prefix, a byte
// more, the last byte changed) are found only when they are names themselves.
void expectExactLookups(const std::vector<std::string>& names) {
  std::vector<const char*> texts = pointers(names);
  WbsNameIndex index(texts.data(), static_cast<u32>(texts.size()));
  std::map<std::string, u16> positions = firstPositions(names);
  for (const std::string& name : names) {
    u16 at = index.lookup(name.c_str());
    ASSERT_LT(at, names.size()) << name;
    EXPECT_EQ(names[at], name);
  }
  auto expectMiss = [&](const std::string& text) {
    if (positions.count(text) == 0) {
      EXPECT_EQ(index.lookup(text.c_str()), WbsNameIndex::kNotFound) << text;
    }
  };
  for (const std::string& name : names) {
    for (size_t length = 0; length < name.size(); ++length) {
      expectMiss(name.substr(0, length));
    }
    expectMiss(name + "x");
    expectMiss(name + name);
    if (!name.empty()) {
      std::string changed = name;
      changed.back() = static_cast<char>(changed.back() ^ 1);
      expectMiss(changed);
    }
  }
}

TEST(WbsNameIndex, EmptyIndexFindsNothing) {
  WbsNameIndex index(nullptr, 0);
  EXPECT_EQ(index.size(), 0);
  for (const char* text : {"", "a", "GET", "*INVALID*"}) {
    EXPECT_EQ(index.lookup(text), WbsNameIndex::kNotFound);
  }
  EXPECT_EQ(index.lookup(nullptr), WbsNameIndex::kNotFound);
}

TEST(WbsNameIndex, ExactOnTheServerTables) {
  std::vector<std::string> methods;
  for (u32 i = 0; i < WBS_METHOD_COUNT; ++i) {
    methods.push_back(wbsMethodName(i));
  }
  std::vector<std::string> headers;
  for (u32 i = 0; i < WBS_HEADER_COUNT; ++i) {
    headers.push_back(wbsHeaderName(i));
  }
  std::vector<std::string> entities;
  for (u32 byte = 1; byte < 256; ++byte) {
    if (const char* name = wbsHtmlEntityName(static_cast<u8>(byte))) {
      entities.push_back(name);
    }
  }
  expectExactLookups(methods);
  expectExactLookups(headers);
  expectExactLookups(entities);
}

TEST(WbsNameIndex, PrefixesDuplicatesAndTheEmptyName) {
  expectExactLookups({"a", "ab", "abc", "abd", "b", ""});
  expectExactLookups({"same", "same", "other"});
  expectExactLookups({"only"});
  expectExactLookups({""});
}

// Every text of one and two bytes, against the header names and a map: walks that step
// into another state's cells (or read the terminator through one) find nothing.
TEST(WbsNameIndex, EveryShortText) {
  std::vector<std::string> names = {"te", "dnt", "via", "t", "a", "\xFF", "\x80\x01"};
  std::vector<const char*> texts = pointers(names);
  WbsNameIndex index(texts.data(), static_cast<u32>(texts.size()));
  std::map<std::string, u16> positions = firstPositions(names);
  for (u32 first = 1; first < 256; ++first) {
    for (u32 second = 0; second < 256; ++second) {
      const char text[3] = {static_cast<char>(first), static_cast<char>(second), 0};
      auto known = positions.find(text);
      u16 expected = known == positions.end() ? WbsNameIndex::kNotFound : known->second;
      ASSERT_EQ(index.lookup(text), expected) << first << " " << second;
    }
  }
}

// Random tables over a small alphabet, so names share long prefixes, with bytes 128 to
// 255 among them (they read as negative and place their groups at high bases).
TEST(WbsNameIndex, RandomTables) {
  std::mt19937 random(118);
  const char alphabet[] = {'a', 'b', 'c', '-', static_cast<char>(0xE9), static_cast<char>(0xFF), '~'};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> names(random() % 60);
    for (std::string& name : names) {
      name.resize(random() % 7);
      for (char& c : name) {
        c = alphabet[random() % sizeof alphabet];
      }
    }
    SCOPED_TRACE(round);
    expectExactLookups(names);
  }
}

// The walk alone, as an index without the final comparison would accept texts: the
// path, then the hash of the whole text against the check.
u16 acceptedByPathAndHash(const WbsNameIndex& index, const char* text) {
  i32 state = index.root();
  u16 hash = 5381;
  bool terminatorRead = false;
  for (; state < index.size(); ++text) {
    signed char c = static_cast<signed char>(*text);
    i32 cell = state + c;
    if (cell < 0 || cell >= index.size() || index.cell(static_cast<u16>(cell)) == WbsNameIndex::kEmptyCell) {
      return WbsNameIndex::kNotFound;
    }
    state = index.cell(static_cast<u16>(cell));
    hash = static_cast<u16>(hash * 33u + static_cast<u16>(static_cast<i16>(c)));
    terminatorRead = c == 0;
    if (terminatorRead && state < index.size()) {
      return WbsNameIndex::kNotFound;
    }
  }
  for (; !terminatorRead && *text != 0; ++text) {
    hash = static_cast<u16>(hash * 33u + static_cast<u16>(static_cast<i16>(static_cast<signed char>(*text))));
  }
  u16 position = static_cast<u16>(state - index.size());
  return hash == index.check(position) ? position : WbsNameIndex::kNotFound;
}

// Texts found offline that follow the path of a name and share its 16-bit hash: a
// path-and-hash index takes them for that name; this one does not.
TEST(WbsNameIndex, HashCollisionsAreNotNames) {
  struct Case {
    const char* text;
    u32 wouldBe;
  };
  const char* headers[WBS_HEADER_COUNT];
  for (u32 i = 0; i < WBS_HEADER_COUNT; ++i) {
    headers[i] = wbsHeaderName(i);
  }
  const char* methods[WBS_METHOD_COUNT];
  for (u32 i = 0; i < WBS_METHOD_COUNT; ++i) {
    methods[i] = wbsMethodName(i);
  }
  WbsNameIndex headerIndex(headers, WBS_HEADER_COUNT);
  WbsNameIndex methodIndex(methods, WBS_METHOD_COUNT);
  for (Case c : {Case{"content-leoos", WBS_HEADER_CONTENT_LENGTH}, Case{"content-leq-s", WBS_HEADER_CONTENT_LENGTH},
                 Case{"halgb", WBS_HEADER_HOST}, Case{"hjpcy", WBS_HEADER_HOST}}) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(acceptedByPathAndHash(headerIndex, c.text), c.wouldBe);
    EXPECT_EQ(headerIndex.lookup(c.text), WbsNameIndex::kNotFound);
    EXPECT_EQ(wbsLookupHeaderName(c.text), WBS_HEADER_INVALID);
  }
  for (const char* text : {"Gpsv", "Gckfe"}) {
    ASSERT_EQ(acceptedByPathAndHash(methodIndex, text), WBS_METHOD_GET);
    EXPECT_EQ(wbsLookupMethod(text), WBS_METHOD_INVALID);
  }
}

}  // namespace
