// The pools that hold aggregates and arrays by index: an atom's value word is the index
// of its container in one of them. Freed indices hold null until they are handed out
// again. The containers themselves live in blocks of dlBlocks (dl_block_pool.h).
#pragma once

#include "libs/datalang/dl_block_pool.h"
#include "libs/datalang/dl_db.h"
#include "libs/runtime/qo_static_vector.h"

// Frees the container at poolIndex: its index goes back to the pool, then every atom it
// holds is released and the container's block returned to dlBlocks. An index that is
// not live is ignored.
template <typename Container>
void dlDestroyPooled(QoStaticVector<Container*>& pool, u32 poolIndex) {
  // Null marks a freed index; the pool's own liveness test would scan its free list.
  if (poolIndex >= pool.count() || pool[poolIndex] == nullptr) {
    return;
  }
  Container* container = pool[poolIndex];
  pool[poolIndex] = nullptr;
  pool.freeIndex(poolIndex);
  u32 cursor = 0;
  for (u32 held = container->takeHeld(cursor); held != QO_NONE; held = container->takeHeld(cursor)) {
    dlDb.release(held);
  }
  dlBlocks.destroy(container);
}
