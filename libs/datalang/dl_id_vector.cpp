#include "libs/datalang/dl_id_vector.h"

namespace {

constexpr u32 kFirstIds = 4;

}  // namespace

void DlIdVector::grow() {
  mData = static_cast<u32*>(dlBlocks.growItems(mData, mCapacity, sizeof(u32), kFirstIds));
}
