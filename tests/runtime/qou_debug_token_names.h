// The names of the registered debug tokens in registration order, for the tests that pin
// which tokens a program holds and where they stand.
#pragma once

#include <string>
#include <vector>

#include "libs/runtime/qou_debug_token.h"

inline std::vector<std::string> registeredDebugTokenNames() {
  std::vector<std::string> names;
  QouDebugTokenRegistry* registry = qouDebugTokenRegistry();
  for (u32 i = 0; i < registry->mCount; ++i) {
    names.push_back(registry->mTokens[i]->name());
  }
  return names;
}
