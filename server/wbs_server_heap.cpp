#include "server/wbs_server_heap.h"

#include "libs/runtime/qo_mem.h"

void* wbsAlloc(u32 size) { return qoMemAlloc(size); }

void* wbsRealloc(void* block, u32 newSize, u32 oldSize) { return qoMemRealloc(block, newSize, oldSize); }

void wbsFree(void* block) { qoMemFree(block); }
