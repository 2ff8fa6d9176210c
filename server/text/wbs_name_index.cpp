#include "server/text/wbs_name_index.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "libs/runtime/qo_sink_stream.h"

namespace {

// The walk's hash: djb2 ("h × 33 + c", starting at 5381) kept to 16 bits, each byte
// taken as a signed value widened to 16 bits.
constexpr u16 kHashStart = 5381;

u16 hashStep(u16 hash, signed char c) {
  return static_cast<u16>(hash * 33u + static_cast<u16>(static_cast<i16>(c)));
}

// The byte of name at offset as the walk reads it; the terminator counts as a byte.
signed char byteAt(const char* name, u32 offset) {
  return static_cast<signed char>(name[offset]);
}

// The number of leading bytes that a and b share (their terminators never match a byte
// of a longer text, and a and b differ).
u32 commonPrefix(const char* a, const char* b) {
  u32 length = 0;
  while (a[length] != 0 && a[length] == b[length]) {
    ++length;
  }
  return length;
}

struct TrieNode {
  std::vector<std::pair<signed char, u32>> children;  // byte, node index
  i32 position = -1;                                  // the name that ends here
  i32 base = 0;
};

struct NamedPosition {
  const char* name;
  u16 position;
};

// The trie of the shortest unique prefixes of the sorted, distinct names.
std::vector<TrieNode> buildTrie(const std::vector<NamedPosition>& sorted) {
  std::vector<TrieNode> nodes(1);
  for (size_t i = 0; i < sorted.size(); ++i) {
    const char* name = sorted[i].name;
    u32 shared = 0;
    if (i > 0) {
      shared = std::max(shared, commonPrefix(sorted[i - 1].name, name));
    }
    if (i + 1 < sorted.size()) {
      shared = std::max(shared, commonPrefix(name, sorted[i + 1].name));
    }
    u32 at = 0;
    for (u32 offset = 0; offset <= shared; ++offset) {
      signed char c = byteAt(name, offset);
      auto& children = nodes[at].children;
      auto found = std::find_if(children.begin(), children.end(), [c](const auto& child) { return child.first == c; });
      if (found != children.end()) {
        at = found->second;
        continue;
      }
      u32 child = static_cast<u32>(nodes.size());
      nodes[at].children.emplace_back(c, child);
      nodes.emplace_back();
      at = child;
    }
    nodes[at].position = sorted[i].position;
  }
  return nodes;
}

// Places every node's group of children at the lowest base whose cells are all free,
// widest groups first; returns the number of cells the groups span.
i32 placeGroups(std::vector<TrieNode>& nodes) {
  std::vector<u32> order;
  auto span = [&nodes](u32 node) {
    const auto& children = nodes[node].children;
    auto [low, high] = std::minmax_element(children.begin(), children.end());
    return high->first - low->first;
  };
  for (u32 node = 0; node < nodes.size(); ++node) {
    if (!nodes[node].children.empty()) {
      order.push_back(node);
    }
  }
  std::sort(order.begin(), order.end(), [&span](u32 a, u32 b) { return span(a) > span(b); });
  std::vector<bool> used;
  i32 extent = 0;
  for (u32 node : order) {
    const auto& children = nodes[node].children;
    signed char lowest = std::min_element(children.begin(), children.end())->first;
    auto isFree = [&used](i32 cell) { return cell >= static_cast<i32>(used.size()) || !used[cell]; };
    i32 base = -lowest;
    while (!std::all_of(children.begin(), children.end(), [&](const auto& child) { return isFree(base + child.first); })) {
      ++base;
    }
    for (const auto& child : children) {
      i32 cell = base + child.first;
      if (cell >= static_cast<i32>(used.size())) {
        used.resize(cell + 1, false);
      }
      used[cell] = true;
      extent = std::max(extent, cell + 1);
    }
    nodes[node].base = base;
  }
  // A state is told from a name's end by being below the size, so no base may reach it
  // (possible only for a group of bytes 128 to 255, which read as negative).
  for (u32 node : order) {
    extent = std::max(extent, nodes[node].base + 1);
  }
  return extent;
}

}  // namespace

WbsNameIndex::WbsNameIndex(const char* const* names, u32 count) {
  build(names, count);
}

void WbsNameIndex::build(const char* const* names, u32 count) {
  if (count == 0 || count > 16383) {
    if (count > 0) {
      qoErr << "WbsNameIndex: " << count << " names are more than an index holds\n";
    }
    return;
  }
  std::vector<NamedPosition> sorted;
  for (u32 i = 0; i < count; ++i) {
    sorted.push_back({names[i], static_cast<u16>(i)});
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const NamedPosition& a, const NamedPosition& b) { return std::strcmp(a.name, b.name) < 0; });
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const NamedPosition& a, const NamedPosition& b) { return std::strcmp(a.name, b.name) == 0; }),
               sorted.end());
  std::vector<TrieNode> nodes = buildTrie(sorted);
  i32 size = placeGroups(nodes);
  // Cells are 16-bit: every base and every name's end (size + position) must fit.
  if (size + static_cast<i32>(count) > 32767) {
    qoErr << "WbsNameIndex: " << count << " names need more cells than an index holds\n";
    return;
  }
  mCount = static_cast<u16>(count);
  mSize = static_cast<u16>(size);
  mCells.resize(mSize);
  for (u32 cell = 0; cell < mSize; ++cell) {
    mCells[cell] = kEmptyCell;
  }
  for (const TrieNode& node : nodes) {
    for (const auto& [c, child] : node.children) {
      const TrieNode& next = nodes[child];
      i32 value = next.children.empty() ? size + next.position : next.base;
      mCells[static_cast<u32>(node.base + c)] = static_cast<i16>(value);
    }
  }
  mRoot = static_cast<i16>(nodes[0].base);
  mChecks.resize(mCount);
  mNames.resize(mCount);
  for (u32 i = 0; i < count; ++i) {
    mNames[i] = names[i];
    mChecks[i] = 0;
  }
  for (const NamedPosition& entry : sorted) {
    mChecks[entry.position] = walk(entry.name).hash;
  }
}

WbsNameIndex::Walk WbsNameIndex::walk(const char* text) const {
  i32 state = mRoot;
  u16 hash = kHashStart;
  bool terminatorRead = false;
  while (state < mSize) {
    signed char c = static_cast<signed char>(*text);
    i32 cell = state + c;
    if (cell < 0 || cell >= mSize || mCells[static_cast<u32>(cell)] == kEmptyCell) {
      return {kNotFound, 0};
    }
    state = mCells[static_cast<u32>(cell)];
    hash = hashStep(hash, c);
    terminatorRead = c == 0;
    ++text;
    if (terminatorRead && state < mSize) {
      return {kNotFound, 0};
    }
  }
  if (!terminatorRead) {
    for (; *text != 0; ++text) {
      hash = hashStep(hash, static_cast<signed char>(*text));
    }
  }
  return {static_cast<u16>(state - mSize), hash};
}

u16 WbsNameIndex::lookup(const char* text) const {
  if (mSize == 0 || text == nullptr) {
    return kNotFound;
  }
  const i16* cells = &mCells[0];
  const u32 size = mSize;
  i32 state = mRoot;
  const char* at = text;
  while (state < static_cast<i32>(size)) {
    // A negative cell index wraps to a large one, so one comparison bounds both ends.
    u32 cell = static_cast<u32>(state + static_cast<signed char>(*at));
    if (cell >= size || cells[cell] == kEmptyCell) {
      return kNotFound;
    }
    state = cells[cell];
    if (*at++ == 0) {
      break;
    }
  }
  if (state < static_cast<i32>(size)) {
    return kNotFound;
  }
  u16 position = static_cast<u16>(state - mSize);
  // Cells carry no owner, so a walk may step into a cell of another state's group and
  // end at any name (or read the text's terminator through such a cell, where it stops
  // rather than read past the text): only the whole text equal to the name it reached
  // identifies it.
  return std::strcmp(text, mNames[position]) == 0 ? position : kNotFound;
}
