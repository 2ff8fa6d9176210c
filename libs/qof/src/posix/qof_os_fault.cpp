/*
 * Keeps a small fixed table of test rules that the file layer consults before its system calls.
 * Setting a rule raises anyRule, and while that flag is down the checks return without touching
 * the table. Faults and hidden entries share the table; hidden ones are stored under
 * QOF_OS_CALL_COUNT, which is no real call. The table has no lock, so rules must not change while
 * another thread is checking them.
 */
#include "libs/qof/src/posix/qof_os_fault.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr u32 kMaxRules = 16;
constexpr u32 kMaxEnding = 256;

// One fault, or (call QOF_OS_CALL_COUNT) one hidden entry.
struct Rule {
  QofOsCall call;
  int error;
  // QO_NONE never counts down; at 0 the rule is used up but keeps its slot until it is set again
  // or all are cleared.
  u32 remaining;
  bool anyPath;
  char ending[kMaxEnding];
};

Rule rules[kMaxRules];
u32 ruleCount = 0;
// Read on every layer call; set only by tests.
std::atomic<bool> anyRule{false};

bool endsWith(const char* text, const char* ending) {
  size_t textLength = std::strlen(text);
  size_t endingLength = std::strlen(ending);
  return endingLength <= textLength &&
         std::memcmp(text + textLength - endingLength, ending, endingLength) == 0;
}

// Tests a rule's identity, not whether it applies: the endings must be equal here, whereas
// matchingRule accepts any path that finishes with the ending.
bool sameEnding(const Rule& rule, const char* pathEnd) {
  if (pathEnd == nullptr) {
    return rule.anyPath;
  }
  return !rule.anyPath && std::strcmp(rule.ending, pathEnd) == 0;
}

Rule* findRule(QofOsCall call, const char* pathEnd) {
  for (u32 i = 0; i < ruleCount; ++i) {
    if (rules[i].call == call && sameEnding(rules[i], pathEnd)) {
      return &rules[i];
    }
  }
  return nullptr;
}

void setRule(QofOsCall call, int error, u32 times, const char* pathEnd) {
  Rule* rule = findRule(call, pathEnd);
  if (rule == nullptr) {
    if (ruleCount == kMaxRules) {
      return;
    }
    rule = &rules[ruleCount++];
  }
  rule->call = call;
  rule->error = error;
  rule->remaining = times;
  rule->anyPath = pathEnd == nullptr;
  rule->ending[0] = 0;
  if (pathEnd != nullptr) {
    // strncat always adds a terminator, which needs the emptied string above and the one byte held
    // back.
    std::strncat(rule->ending, pathEnd, kMaxEnding - 1);
  }
  anyRule.store(true, std::memory_order_relaxed);
}

Rule* matchingRule(QofOsCall call, const char* path) {
  for (u32 i = 0; i < ruleCount; ++i) {
    Rule& rule = rules[i];
    // The earliest rule in the table wins when several apply. Used-up rules are passed over, so a
    // later one can then take effect.
    if (rule.call == call && rule.remaining != 0 &&
        (rule.anyPath || (path != nullptr && endsWith(path, rule.ending)))) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

void qofSetOsFault(QofOsCall call, int error, u32 times, const char* pathEnd) {
  setRule(call, error, times, pathEnd);
}

u32 qofOsFaultRemaining(QofOsCall call, const char* pathEnd) {
  Rule* rule = findRule(call, pathEnd);
  return rule != nullptr ? rule->remaining : 0;
}

void qofSetHiddenForTest(const char* pathEnd) {
  setRule(QOF_OS_CALL_COUNT, 0, QO_NONE, pathEnd);
}

void qofClearOsFaults() {
  // The old rules stay in the array but lie beyond the count, and setRule overwrites every field
  // when it reuses a slot.
  ruleCount = 0;
  anyRule.store(false, std::memory_order_relaxed);
}

bool qofOsFaultFires(QofOsCall call, const char* path) {
  if (!anyRule.load(std::memory_order_relaxed)) {
    return false;
  }
  Rule* rule = matchingRule(call, path);
  if (rule == nullptr) {
    return false;
  }
  // A fault set for 2 times goes from 2 to 1 to 0 over two failing calls, and the third call goes
  // through.
  if (rule->remaining != QO_NONE) {
    --rule->remaining;
  }
  errno = rule->error;
  return true;
}

bool qofOsFaultsActive() {
  return anyRule.load(std::memory_order_relaxed);
}

bool qofHiddenForTest(const char* path) {
  return anyRule.load(std::memory_order_relaxed) &&
         matchingRule(QOF_OS_CALL_COUNT, path) != nullptr;
}
