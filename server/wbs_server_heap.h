// The allocator that the program and its handler libraries share.
//
// A handler library is loaded into the process at run time and links nothing of ours:
// memory that crosses the boundary (a response body grown by a handler and freed by the
// server, a rewrite path grown by the server and regrown by a handler) must come from
// one heap. The program exports that heap as three C functions, wbsAlloc, wbsRealloc and
// wbsFree; every module that includes this header (the program and each library) holds
// one WbsServerHeap, built while the module's statics are initialised, which looks the
// three up in the main executable and ends the process when one is missing:
//
//   char* copy = static_cast<char*>(wbsServerHeap.alloc(length + 1));
//   ...
//   wbsServerHeap.free(copy);
//
// A program exports them only when it is linked with its symbols exported (the web
// server's library adds that link option to every program that links it); one that is
// not stops at start with "could not find exported symbol wbsAlloc in server" and exit
// status 255 rather than run without a shared heap. Safe on every thread.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "libs/runtime/qo_types.h"

// Symbols that handler libraries resolve in the program.
#define WBS_EXPORT __attribute__((visibility("default")))

extern "C" {
// size bytes from the program's allocation hook (qo_mem.h); 0 bytes gives null.
WBS_EXPORT void* wbsAlloc(u32 size);
// Grows or shrinks block (null: a new one) to newSize bytes through the program's
// reallocation; oldSize is accepted and unused.
WBS_EXPORT void* wbsRealloc(void* block, u32 newSize, u32 oldSize);
// Returns a block of wbsAlloc or wbsRealloc; null is allowed.
WBS_EXPORT void wbsFree(void* block);
}

class WbsServerHeap {
 public:
  using AllocFn = void* (*)(u32 size);
  using ReallocFn = void* (*)(void* block, u32 newSize, u32 oldSize);
  using FreeFn = void (*)(void* block);

  WbsServerHeap() {
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (self == nullptr) {
      fail("Failed to get self in WbsServerHeap::WbsServerHeap");
    }
    mAlloc = reinterpret_cast<AllocFn>(find(self, "wbsAlloc"));
    mRealloc = reinterpret_cast<ReallocFn>(find(self, "wbsRealloc"));
    mFree = reinterpret_cast<FreeFn>(find(self, "wbsFree"));
    dlclose(self);
    if (mAlloc == nullptr || mRealloc == nullptr || mFree == nullptr) {
      // 255, not 0: a program that cannot share its heap has failed, and a test program
      // ending here must not count as passed.
      std::_Exit(255);
    }
  }
  WbsServerHeap(const WbsServerHeap&) = delete;
  WbsServerHeap& operator=(const WbsServerHeap&) = delete;

  void* alloc(u32 size) const { return mAlloc(size); }
  void* realloc(void* block, u32 newSize, u32 oldSize) const { return mRealloc(block, newSize, oldSize); }
  void free(void* block) const { mFree(block); }

 private:
  // Standard error directly: this runs before any stream of ours may exist.
  static void say(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
  }
  [[noreturn]] static void fail(const char* text) {
    say(text);
    std::_Exit(255);
  }
  static void* find(void* self, const char* name) {
    void* entry = dlsym(self, name);
    if (entry == nullptr) {
      say("could not find exported symbol ");
      say(name);
      say(" in server\n");
    }
    return entry;
  }

  AllocFn mAlloc = nullptr;
  ReallocFn mRealloc = nullptr;
  FreeFn mFree = nullptr;
};

// One per module: hidden, so that a library's copy is its own and not the program's.
__attribute__((visibility("hidden"))) inline WbsServerHeap wbsServerHeap;

namespace wbs_detail {
// Makes every file that includes this header use the heap, so that each module builds
// it during its static initialisation, before that file's own statics run.
[[maybe_unused]] static const WbsServerHeap& moduleHeap = wbsServerHeap;
}  // namespace wbs_detail
