// Allocation hooks: every object of the system is allocated through qoMemAlloc and
// returned through qoMemFree; buffers grow through qoMemRealloc. The hooks count the
// bytes that pass through them for qoMemDumpStats.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

using QoMemAllocFn = void* (*)(u32 size);
using QoMemFreeFn = void (*)(void* block);

// Returns size bytes, not zeroed; 0 bytes gives null. A failed allocation ends the program.
extern QoMemAllocFn qoMemAlloc;
// Returns a block to the system; null is allowed.
extern QoMemFreeFn qoMemFree;

// Grows or shrinks block to newSize bytes (oldSize is accepted and unused).
// A failed reallocation ends the program like a failed allocation.
void* qoMemRealloc(void* block, u32 newSize, u32 oldSize = 0);

// The recycler is kept dormant: nothing is ever recycled. Get answers 0 (no block),
// put answers false (not taken), so storage always comes from and returns to the hooks.
u32 qoMemRecycleGet(void** out, u32 itemSize, u32 mode);
bool qoMemRecyclePut(void* block, u32 byteSize, u32 mode);

// Writes the memory statistics report.
void qoMemDumpStats(QoStream& stream);
