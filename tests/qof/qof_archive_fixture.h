// FrkLayout: a ".frk" archive laid out field by field, independent of QofArchive's own
// writer, so that tests can compare the writer's bytes with it and can build archives
// that no writer would make (a field cut short, a cycle, a huge count, a bad name).
//
//   FrkLayout pack = FrkLayout::tree({{"a/b.dl", "x = 1;"}}, 4, 7);
//   pack.nodes[2][3] = 9;          // a parent link that points nowhere
//   std::string bytes = pack.bytes();
//
// tree() builds the table as the writer does: node 0 is the root ".", new nodes go at
// the end of the table and after the last sibling, capacities equal counts, records in
// node order, data directly behind the records (compressed with zlib's compress at its
// default level when asked). Every field is a public value that bytes() writes as it
// stands; placeData() recomputes the offsets after a change of the tables' sizes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "libs/runtime/qo_types.h"

struct FrkLayout {
  using Node = std::array<u32, 4>;     // first child, next, previous, parent
  using Record = std::array<u32, 5>;   // node, time stamp, offset, stored, uncompressed

  u32 format = 4;
  u32 version = 0;
  bool computeCrc = true;
  u32 crc = 0;
  u32 nodeCount = 0;
  u32 nodeCapacity = 0;
  std::vector<Node> nodes;
  u32 nameCount = 0;
  u32 nameCapacity = 0;
  std::vector<std::string> names;
  u32 freeCount = 0;
  u32 freeHead = QO_NONE;
  u32 root = 0;
  u32 recordCount = 0;
  u8 compressed = 0;
  std::vector<Record> records;
  std::vector<std::string> data;  // the stored bytes of each record, in record order

  static std::string compress(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(out.data()), &size,
               reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
    out.resize(size);
    return out;
  }

  // An archive of the files (name path with '/', content), each directory on the way
  // made at its first mention; an empty content with a name that ends in '/' makes an
  // empty directory.
  static FrkLayout tree(const std::vector<std::pair<std::string, std::string>>& files,
                        u32 format = 4, u32 version = 0, bool compressed = false) {
    FrkLayout layout;
    layout.format = format;
    layout.version = version;
    layout.compressed = compressed ? 1 : 0;
    layout.addNode(QO_NONE, ".");
    std::vector<std::pair<u32, std::string>> contents;
    for (const auto& [path, content] : files) {
      u32 at = 0;
      size_t start = 0;
      while (start < path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        at = layout.child(at, part);
        start = slash == std::string::npos ? path.size() : slash + 1;
      }
      if (path.empty() || path.back() != '/') {
        contents.emplace_back(at, content);
      }
    }
    std::sort(contents.begin(), contents.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [node, content] : contents) {
      u32 size = static_cast<u32>(content.size());
      layout.data.push_back(compressed ? compress(content) : content);
      layout.records.push_back({node, 0, 0, static_cast<u32>(layout.data.back().size()), size});
    }
    layout.sync();
    return layout;
  }

  // Counts and capacities from the vectors, then placeData.
  void sync() {
    nodeCount = nodeCapacity = static_cast<u32>(nodes.size());
    nameCount = nameCapacity = static_cast<u32>(names.size());
    recordCount = static_cast<u32>(records.size());
    placeData();
  }

  // Offsets of the data, one after another behind the records.
  void placeData() {
    u32 offset = static_cast<u32>(tableBytes().size()) + 20 * static_cast<u32>(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      records[i][2] = offset;
      offset += static_cast<u32>(i < data.size() ? data[i].size() : 0);
    }
  }

  // The whole file. fieldEnds, when given, receives the offset behind every field.
  std::string bytes(std::vector<size_t>* fieldEnds = nullptr) const {
    std::string out = tableBytes(fieldEnds);
    for (const Record& record : records) {
      for (u32 value : record) {
        put(out, value, fieldEnds);
      }
    }
    for (const std::string& stored : data) {
      out += stored;
      mark(out, fieldEnds);
    }
    if (format == 4) {
      u32 value = crc;
      if (computeCrc) {
        value = static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(out.data()),
                                       static_cast<uInt>(out.size())));
      }
      std::memcpy(out.data() + 16, &value, 4);
    }
    return out;
  }

  // Everything before the records.
  std::string tableBytes(std::vector<size_t>* fieldEnds = nullptr) const {
    std::string out("qof_arc", 8);
    mark(out, fieldEnds);
    put(out, format == 3 ? 0xF0FE0703u : 0xF0FE0704u, fieldEnds);
    if (format == 4) {
      put(out, version, fieldEnds);
      put(out, 0, fieldEnds);
    }
    put(out, nodeCount, fieldEnds);
    put(out, nodeCapacity, fieldEnds);
    for (const Node& node : nodes) {
      for (u32 link : node) {
        put(out, link, fieldEnds);
      }
    }
    put(out, nameCount, fieldEnds);
    put(out, nameCapacity, fieldEnds);
    for (const std::string& name : names) {
      out += name;
      out += '\0';
      mark(out, fieldEnds);
    }
    put(out, freeCount, fieldEnds);
    put(out, freeHead, fieldEnds);
    put(out, root, fieldEnds);
    put(out, recordCount, fieldEnds);
    out += static_cast<char>(compressed);
    mark(out, fieldEnds);
    return out;
  }

 private:
  u32 addNode(u32 parent, const std::string& name) {
    u32 index = static_cast<u32>(nodes.size());
    nodes.push_back({QO_NONE, QO_NONE, QO_NONE, parent});
    names.push_back(name);
    if (parent == QO_NONE) {
      return index;
    }
    if (nodes[parent][0] == QO_NONE) {
      nodes[parent][0] = index;
      return index;
    }
    u32 last = nodes[parent][0];
    while (nodes[last][1] != QO_NONE) {
      last = nodes[last][1];
    }
    nodes[last][1] = index;
    nodes[index][2] = last;
    return index;
  }

  u32 child(u32 parent, const std::string& name) {
    for (u32 at = nodes[parent][0]; at != QO_NONE; at = nodes[at][1]) {
      if (names[at] == name) {
        return at;
      }
    }
    return addNode(parent, name);
  }

  static void mark(const std::string& out, std::vector<size_t>* fieldEnds) {
    if (fieldEnds != nullptr) {
      fieldEnds->push_back(out.size());
    }
  }

  static void put(std::string& out, u32 value, std::vector<size_t>* fieldEnds) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
    mark(out, fieldEnds);
  }
};
