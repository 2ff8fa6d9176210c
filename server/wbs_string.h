// WbsString: a growable text that the server and its handler libraries both write.
//
// Response fields and the request's rewrite fields are WbsStrings: a handler assigns
// them, the server reads and frees them, and either side may grow a buffer that the
// other allocated. The storage therefore always comes from the shared heap
// (wbs_server_heap.h), and every member is defined here, so that a library compiles
// its own copy and links nothing of ours.
//
//   response->content.assign("<p>hello</p>");     // length 12, capacity 16
//   if (response->content.isSet()) { ... }
//   response->content.unset();                     // length -1, storage kept
//
// The layout {capacity, data, length} is part of the plug-in interface. A string is set
// only when length is 0 or more and data is not null; readers test isSet (or text(),
// null when unset). One thread at a time.
#pragma once

#include <cstring>

#include "libs/runtime/qo_types.h"
#include "server/wbs_server_heap.h"

struct WbsString {
  // Bytes allocated; 0 when nothing is.
  u32 capacity = 0;
  // NUL-terminated when set.
  char* data = nullptr;
  // Text length in bytes; -1 when unset.
  i32 length = -1;

  WbsString() = default;
  ~WbsString() { wbsServerHeap.free(data); }
  WbsString(const WbsString&) = delete;
  WbsString& operator=(const WbsString&) = delete;

  bool isSet() const { return length >= 0 && data != nullptr; }
  // The text, or null when unset.
  const char* text() const { return isSet() ? data : nullptr; }
  // The length, 0 when unset.
  u32 size() const { return isSet() ? static_cast<u32>(length) : 0; }

  // Makes the string unset; the storage stays for the next assignment.
  void unset() { length = -1; }

  // Copies length bytes of text (-1: up to its NUL) and a NUL. When the capacity is
  // below length + 1 it restarts at 1 (for a string without storage) and doubles until
  // it holds them, and the storage is reallocated through the shared heap. A null text
  // unsets the string and keeps the storage. False, the string unchanged, for a length
  // below -1 or a text whose capacity would pass the 32-bit range (2^31 bytes or more).
  bool assign(const char* text, i32 length = -1) {
    if (text == nullptr) {
      unset();
      return true;
    }
    if (length < -1) {
      return false;
    }
    u64 bytes = length == -1 ? std::strlen(text) : static_cast<u64>(length);
    if (bytes >= kMaxBytes || !reserve(bytes + 1, text)) {
      return false;
    }
    std::memmove(data, text, bytes);
    data[bytes] = '\0';
    this->length = static_cast<i32>(bytes);
    return true;
  }

  // Appends length bytes of text (-1: up to its NUL) to a set string, or assigns them
  // to an unset one; false for a null text and as assign.
  bool append(const char* text, i32 length = -1) {
    if (text == nullptr || length < -1) {
      return false;
    }
    if (!isSet()) {
      return assign(text, length);
    }
    u64 bytes = length == -1 ? std::strlen(text) : static_cast<u64>(length);
    u64 total = static_cast<u64>(this->length) + bytes;
    if (total >= kMaxBytes || !reserve(total + 1, text)) {
      return false;
    }
    std::memmove(data + this->length, text, bytes);
    data[total] = '\0';
    this->length = static_cast<i32>(total);
    return true;
  }

 private:
  // Texts reach 2^31 - 1 bytes, the most an i32 length counts.
  static constexpr u64 kMaxBytes = u64{1} << 31;

  // Doubles the capacity up to at least needed bytes; false when that passes 2^32 - 1.
  // A source text inside the old storage is moved along with it.
  bool reserve(u64 needed, const char*& source) {
    if (capacity >= needed) {
      return true;
    }
    bool inside = data != nullptr && source >= data && source < data + capacity;
    u64 offset = inside ? static_cast<u64>(source - data) : 0;
    u64 grown = capacity == 0 || data == nullptr ? 1 : capacity;
    while (grown < needed) {
      grown *= 2;
    }
    if (grown > 0xFFFFFFFFull) {
      return false;
    }
    data = static_cast<char*>(wbsServerHeap.realloc(data, static_cast<u32>(grown), capacity));
    capacity = static_cast<u32>(grown);
    if (inside) {
      source = data + offset;
    }
    return true;
  }
};
