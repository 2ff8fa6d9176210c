// QoStrRef: a borrowed slice {data, length} of a text. It owns nothing; the text must
// outlive it. A null data pointer always gives the empty slice {null, 0}.
//
//   QoStrRef word(line + start, end - start);
#pragma once

#include <string_view>

#include "libs/runtime/qo_types.h"

class QoStrRef {
 public:
  constexpr QoStrRef() = default;
  // The slice of length bytes at data; length is ignored when data is null.
  constexpr QoStrRef(const char* data, u32 length)
      : mData(data), mLength(data == nullptr ? 0 : length) {}

  constexpr const char* data() const { return mData; }
  constexpr u32 length() const { return mLength; }
  constexpr bool isEmpty() const { return mLength == 0; }
  constexpr std::string_view view() const { return {mData, mLength}; }

 private:
  const char* mData = nullptr;
  u32 mLength = 0;
};
