#include "libs/runtime/qou_debug_token.h"

#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

// The linker defines these around the section of table addresses when any object holds
// one; weak, so that a program without tables links and finds none.
extern const QouDebugTokenTable* const __start_qou_debug_token_tables[] __attribute__((weak));
extern const QouDebugTokenTable* const __stop_qou_debug_token_tables[] __attribute__((weak));

namespace {

constinit QouDebugTokenRegistry registry = {};
// The ranks of the tables' tokens, which stand at the front of the registry.
constinit u16 tableRanks[QOU_DEBUG_TOKEN_MAX] = {};
constinit u32 tableTokenCount = 0;
constinit bool tablesTaken = false;

// Help lines with levels in use: "name", pad, " or <level>: ", pad, help.
constexpr u16 kLevelColumn = 10;
constexpr u16 kHelpColumn = 20;
constexpr u16 kStateColumn = 15;

i32 find(QouDebugTokenBase* token) {
  for (u32 i = 0; i < registry.mCount; ++i) {
    if (registry.mTokens[i] == token) {
      return static_cast<i32>(i);
    }
  }
  return -1;
}

bool hasRoom() {
  if (registry.mCount < QOU_DEBUG_TOKEN_MAX) {
    return true;
  }
  qoErr << "Warning: debug token registry is full (200 tokens), a token was not registered\n";
  return false;
}

// Inserts a table's token behind the tables' tokens of a lower or equal rank.
void insertRanked(const QouDebugTokenRanked& entry) {
  if (find(entry.mToken) >= 0 || !hasRoom()) {
    return;
  }
  u32 at = tableTokenCount;
  while (at > 0 && tableRanks[at - 1] > entry.mRank) {
    --at;
  }
  for (u32 i = registry.mCount; i > at; --i) {
    registry.mTokens[i] = registry.mTokens[i - 1];
  }
  for (u32 i = tableTokenCount; i > at; --i) {
    tableRanks[i] = tableRanks[i - 1];
  }
  registry.mTokens[at] = entry.mToken;
  tableRanks[at] = entry.mRank;
  ++tableTokenCount;
  ++registry.mCount;
  if (entry.mToken->level() >= 0) {
    qouDebugTokenLevelsInUse = true;
  }
}

// Takes in the tokens of every table once, at the registry's first use.
QouDebugTokenRegistry& tableRegistry() {
  if (!tablesTaken) {
    tablesTaken = true;
    for (const QouDebugTokenTable* const* table = __start_qou_debug_token_tables;
         table != __stop_qou_debug_token_tables; ++table) {
      for (u32 i = 0; i < (*table)->mCount; ++i) {
        insertRanked((*table)->mEntries[i]);
      }
    }
  }
  return registry;
}

void add(QouDebugTokenBase* token) {
  tableRegistry();
  if (find(token) >= 0 || !hasRoom()) {
    return;
  }
  registry.mTokens[registry.mCount++] = token;
}

void remove(QouDebugTokenBase* token) {
  i32 at = find(token);
  if (at < 0) {
    return;
  }
  for (u32 i = static_cast<u32>(at) + 1; i < registry.mCount; ++i) {
    registry.mTokens[i - 1] = registry.mTokens[i];
  }
  registry.mTokens[--registry.mCount] = nullptr;
  if (static_cast<u32>(at) < tableTokenCount) {
    for (u32 i = static_cast<u32>(at) + 1; i < tableTokenCount; ++i) {
      tableRanks[i - 1] = tableRanks[i];
    }
    --tableTokenCount;
  }
}

bool endsWithLineFeed(const char* text) {
  size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == '\n';
}

}  // namespace

constinit bool qouDebugTokenLevelsInUse = false;

QouDebugTokenBase::QouDebugTokenBase() {
  add(this);
}

QouDebugTokenBase::~QouDebugTokenBase() {
  remove(this);
}

QouDebugToken::QouDebugToken(const char* name, i32 level, const char* help)
    : mEnabled(false), mLevel(level), mName(name), mHelp(help) {
  if (level >= 0) {
    qouDebugTokenLevelsInUse = true;
  }
}

QouDebugToken::QouDebugToken(const char* name, const char* help)
    : mEnabled(false), mLevel(-1), mName(name), mHelp(help) {}

bool QouDebugToken::enableIfNamed(QoSymbol name) {
  if (name != QoSymbol(mName)) {
    return false;
  }
  mEnabled = true;
  return true;
}

bool QouDebugToken::disableIfNamed(QoSymbol name) {
  if (name != QoSymbol(mName)) {
    return false;
  }
  mEnabled = false;
  return true;
}

// Overrides an earlier choice by name: a token of level 2 is on after n = 3 and off after n = 1.
// Tokens with a negative level keep their state.
void QouDebugToken::setLevel(i32 n) {
  if (mLevel >= 0) {
    mEnabled = n >= mLevel;
  }
}

void QouDebugToken::printHelp(QoStream& stream) {
  if (mHelp == nullptr) {
    return;
  }
  if (!qouDebugTokenLevelsInUse) {
    stream << mName << ": " << qoPadTo(kLevelColumn) << mHelp;
  } else if (mLevel >= 0) {
    stream << mName << qoPadTo(kLevelColumn) << " or " << mLevel << ": " << qoPadTo(kHelpColumn) << mHelp;
  } else {
    stream << mName << qoPadTo(kHelpColumn) << mHelp;
  }
  if (!endsWithLineFeed(mHelp)) {
    stream << "\n";
  }
}

void QouDebugToken::printState(QoStream& stream) {
  stream << mName << ": " << qoPadTo(kStateColumn) << mEnabled << "\n";
}

bool qouDebugTokenEnable(QoSymbol name) {
  tableRegistry();
  bool matched = false;
  for (u32 i = 0; i < registry.mCount; ++i) {
    matched = registry.mTokens[i]->enableIfNamed(name) || matched;
  }
  return matched;
}

bool qouDebugTokenDisable(QoSymbol name) {
  tableRegistry();
  bool matched = false;
  for (u32 i = 0; i < registry.mCount; ++i) {
    matched = registry.mTokens[i]->disableIfNamed(name) || matched;
  }
  return matched;
}

void qouDebugTokenSetLevel(i32 n) {
  tableRegistry();
  for (u32 i = 0; i < registry.mCount; ++i) {
    registry.mTokens[i]->setLevel(n);
  }
}

void qouDebugTokenPrintHelp(QoStream& stream) {
  tableRegistry();
  for (u32 i = 0; i < registry.mCount; ++i) {
    registry.mTokens[i]->printHelp(stream);
  }
}

void qouDebugTokenPrintState(QoStream& stream) {
  tableRegistry();
  for (u32 i = 0; i < registry.mCount; ++i) {
    registry.mTokens[i]->printState(stream);
  }
}

QouDebugTokenRegistry* qouDebugTokenRegistry() {
  return &tableRegistry();
}

void qouDebugTokenShowLevels() {
  qouDebugTokenLevelsInUse = true;
}
