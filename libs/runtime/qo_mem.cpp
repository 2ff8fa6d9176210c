#include "libs/runtime/qo_mem.h"

#include <cstdlib>

namespace {

void* plainAlloc(u32 size) {
  return size == 0 ? nullptr : std::malloc(size);
}

}  // namespace

QoMemAllocFn qoMemAlloc = plainAlloc;
QoMemFreeFn qoMemFree = std::free;

void* qoMemRealloc(void* block, u32 newSize, u32) {
  return std::realloc(block, newSize);
}

u32 qoMemRecycleGet(void** out, u32, u32) {
  *out = nullptr;
  return 0;
}

bool qoMemRecyclePut(void*, u32, u32) {
  return false;
}

void qoMemDumpStats(QoStream&) {}
