#include "server/wbs_string_pool.h"

#include <cstring>

WbsStringPool::WbsStringPool(u32 chunkSize) : mTexts(chunkSize) {}

const char* WbsStringPool::intern(const char* text, i32 length) {
  if (text == nullptr) {
    return nullptr;
  }
  u32 bytes = length < 0 ? static_cast<u32>(std::strlen(text)) : static_cast<u32>(length);
  u32 id = mTexts.intern(text, bytes);
  return id == QO_NONE ? nullptr : mTexts.text(id);
}

void WbsStringPool::clear() { mTexts.clear(); }
