#include "server/wbs_placeholder.h"

#include <cstring>

namespace {

// Constant-initialised, so registrations from statics of other objects, which may run
// before this object's own, find them ready.
constexpr u32 kMaxFolders = 8;
const char* registeredFolders[kMaxFolders] = {};
u32 registeredCount = 0;

}  // namespace

void wbsPlaceholderRegister(const char* folder) {
  if (registeredCount < kMaxFolders) {
    registeredFolders[registeredCount++] = folder;
  }
}

bool wbsPlaceholderRegistered(const char* folder) {
  for (u32 i = 0; i < registeredCount; ++i) {
    if (std::strcmp(registeredFolders[i], folder) == 0) {
      return true;
    }
  }
  return false;
}
