// Word helpers shared by plain records and item containers: qoFirstWord reads the
// 32-bit word a record starts with (the key or serial number that several records lead
// with), qoZeroWord is the element constructor of zero-initialised items.
//
//   u32 serial = qoFirstWord(driveRecord);
//   QoVector<u32, qoZeroWord> counts;   // new items start at 0
#pragma once

#include <cstring>
#include <type_traits>

#include "libs/runtime/qo_types.h"

// The first four bytes of object as a u32, returned by value.
template <typename T>
u32 qoFirstWord(const T& object) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) >= sizeof(u32),
                "qoFirstWord reads a plain record that starts with a word");
  u32 word;
  std::memcpy(&word, &object, sizeof(word));
  return word;
}

// Stores 0 in the word.
inline void qoZeroWord(u32* word) {
  *word = 0;
}
