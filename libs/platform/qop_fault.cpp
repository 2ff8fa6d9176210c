/*
 * Decides whether a named fault is on, asking a table of in-process overrides first and the
 * environment's list second. Entries are switched but not removed, so a name once overridden no
 * longer follows the environment, even when switched off.
 */
#include "libs/platform/qop_fault.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxOverrides = 32;

struct Override {
  // Kept as a pointer, not copied: the text must stay valid and unchanged for as long as the table
  // is used, as a string literal does.
  const char* name;
  bool on;
};

Override overrides[kMaxOverrides];
int overrideCount = 0;

// True when list (comma-separated) holds name as one whole item.
bool listHolds(const char* list, const char* name) {
  size_t length = std::strlen(name);
  for (const char* item = list; item != nullptr && *item != '\0';) {
    const char* end = std::strchr(item, ',');
    size_t itemLength = end != nullptr ? static_cast<size_t>(end - item) : std::strlen(item);
    // Comparing lengths first keeps "process" from matching the item "process-terminate".
    if (itemLength == length && std::strncmp(item, name, length) == 0) {
      return true;
    }
    item = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

const char* environmentList() {
  static const char* list = std::getenv("QUILLET_TEST_FAULTS");
  return list;
}

Override* findOverride(const char* name) {
  for (int i = 0; i < overrideCount; ++i) {
    if (std::strcmp(overrides[i].name, name) == 0) {
      return &overrides[i];
    }
  }
  return nullptr;
}

}  // namespace

bool qopFault(const char* name) {
  if (Override* found = findOverride(name)) {
    return found->on;
  }
  return environmentList() != nullptr && listHolds(environmentList(), name);
}

void qopSetFault(const char* name, bool on) {
  if (Override* found = findOverride(name)) {
    found->on = on;
    return;
  }
  if (overrideCount < kMaxOverrides) {
    overrides[overrideCount++] = {name, on};
  }
}
