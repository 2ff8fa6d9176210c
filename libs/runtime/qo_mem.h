// Allocation hooks: every object of the system is allocated through qoMemAlloc and
// returned through qoMemFree; buffers grow through qoMemRealloc. The global operator
// new and delete of the program are the same hooks (every form; the over-aligned forms
// use the runtime's aligned allocation and are counted alike).
//
// The hooks count the bytes that pass through them for qoMemDumpStats and end the
// program on a failed allocation, so callers never see null for a non-zero size.
// qoMemAlloc moves through three states: first use (builds the bookkeeping), counting,
// and, once the bookkeeping is ended at exit, plain uncounted allocation. Both hooks
// are constant-initialised, so any static initialiser may allocate, whatever the link
// order, and both keep working after every static destructor has run.
//
//   char* text = static_cast<char*>(qoMemAlloc(64));
//   text = static_cast<char*>(qoMemRealloc(text, 128));
//   qoMemFree(text);
#pragma once

#include <atomic>

#include "libs/runtime/qo_types.h"

class QoStream;

using QoMemAllocFn = void* (*)(u32 size);
using QoMemFreeFn = void (*)(void* block);

// Returns size bytes, not zeroed; 0 bytes gives null. A failed allocation ends the program.
// Called like a function: qoMemAlloc(size).
extern std::atomic<QoMemAllocFn> qoMemAlloc;
// Returns a block to the system; null is allowed. Called like a function: qoMemFree(block).
extern std::atomic<QoMemFreeFn> qoMemFree;

// Grows or shrinks block (null: a new block) to newSize bytes; oldSize is accepted and
// unused. Adds newSize to the counters. A newSize of 0 frees the block and gives null.
// A failed reallocation ends the program like a failed allocation.
void* qoMemRealloc(void* block, u32 newSize, u32 oldSize = 0);

// The fatal path of every allocation: writes "Error allocating <size> bytes from os:
// <text of error>" straight to standard error and ends the program with exit code -1.
// Sizes beyond the 32-bit range (overflowing growth, operator new) come here with ENOMEM.
[[noreturn]] void qoMemAllocFailed(u64 size, int error);

// The recycler is kept dormant: nothing is ever recycled. Get answers 0 (no block; the
// caller allocates its default storage), put answers false (not taken; the caller frees),
// so storage always comes from and returns to the hooks.
u32 qoMemRecycleGet(void** out, u32 itemSize, u32 mode);
bool qoMemRecyclePut(void* block, u32 byteSize, u32 mode);

// The three byte counters, in the report's order. Every allocation and reallocation adds
// its requested size to each (there is no pooling, so they grow alike); frees subtract
// nothing. Updated without a lock: under contention an update may be lost, which the
// statistics accept.
struct QoMemCounters {
  u64 heapTransfer;
  u64 nonRecycledTransfer;
  u64 osHeapTransfer;
};
QoMemCounters qoMemReadCounters();

// Ends the bookkeeping as exit does (it is registered with atexit by the first
// allocation): warns on standard error when lock users remain, then qoMemAlloc
// allocates plainly and nothing is counted any more. Later calls do nothing.
void qoMemEndBookkeeping();

// Writes the memory statistics report (heaps and recyclers are never created, so it
// holds the heap count 0, zero totals and the three transfer counters in MB).
void qoMemDumpStats(QoStream& stream);
