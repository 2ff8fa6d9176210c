#include "libs/datalang/dl_id_vector.h"

#include <cerrno>

#include "libs/runtime/qo_mem.h"

namespace {

constexpr u32 kFirstIds = 4;

}  // namespace

void DlIdVector::grow() {
  u64 wanted = mCapacity == 0 ? kFirstIds : u64{mCapacity} * 2;
  u64 bytes = wanted * sizeof(u32);
  if (bytes > QO_NONE) {
    qoMemAllocFailed(bytes, ENOMEM);
  }
  u32 blockBytes = DlBlockPool::blockBytes(static_cast<u32>(bytes));
  mData = static_cast<u32*>(dlBlocks.resize(mData, mCapacity * sizeof(u32), blockBytes));
  mCapacity = blockBytes / sizeof(u32);
}
