/*
 * Keeps a fixed-size registry of debug tokens and passes enable, disable, level and print requests
 * to each registered token in registry order. The system tokens are in the table from constant
 * initialisation, while tokens built with the constructors defined here add themselves through the
 * base class and leave again in its destructor. A shared flag, set once some token has a level of
 * 0 or more, selects the layout of the help lines. No lock is taken around the registry.
 */
#include "libs/runtime/qou_debug_token.h"

#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

#define QOU_DEFINE_DEBUG_TOKEN(object, name, level, help) \
  constinit QouDebugToken object(QouDebugTokenInTable{}, name, level, help);
QOU_SYSTEM_DEBUG_TOKENS(QOU_DEFINE_DEBUG_TOKEN)
#undef QOU_DEFINE_DEBUG_TOKEN

namespace {

#define QOU_COUNT_DEBUG_TOKEN(object, name, level, help) +1
constexpr u8 kSystemTokenCount = 0 QOU_SYSTEM_DEBUG_TOKENS(QOU_COUNT_DEBUG_TOKEN);
#undef QOU_COUNT_DEBUG_TOKEN
static_assert(kSystemTokenCount <= QOU_DEBUG_TOKEN_MAX);

#define QOU_LIST_DEBUG_TOKEN(object, name, level, help) &object,
// Constant initialisation lets token constructors in other translation units call add() during
// start-up, whatever the initialisation order. Count and pointers expand from the same list, so
// they agree.
constinit QouDebugTokenRegistry registry = {kSystemTokenCount,
                                            {QOU_SYSTEM_DEBUG_TOKENS(QOU_LIST_DEBUG_TOKEN)}};
#undef QOU_LIST_DEBUG_TOKEN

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

void add(QouDebugTokenBase* token) {
  if (find(token) >= 0) {
    return;
  }
  // A token turned away here still exists, but requests that walk the registry don't reach it; its
  // later remove() finds nothing and returns.
  if (registry.mCount == QOU_DEBUG_TOKEN_MAX) {
    qoErr << "Warning: debug token registry is full (200 tokens), a token was not registered\n";
    return;
  }
  registry.mTokens[registry.mCount++] = token;
}

void remove(QouDebugTokenBase* token) {
  i32 at = find(token);
  if (at < 0) {
    return;
  }
  // Closing the gap keeps the order in which help and state are printed: removing index 0 of 3
  // moves 1 to 0 and 2 to 1, then clears slot 2.
  for (u32 i = static_cast<u32>(at) + 1; i < registry.mCount; ++i) {
    registry.mTokens[i - 1] = registry.mTokens[i];
  }
  registry.mTokens[--registry.mCount] = nullptr;
}

bool endsWithLineFeed(const char* text) {
  size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == '\n';
}

}  // namespace

#define QOU_OR_LEVELLED_DEBUG_TOKEN(object, name, level, help) || (level) >= 0
// Expands to a chain of tests: levels -1 and 2 give false || (-1) >= 0 || (2) >= 0, which is true.
constinit bool qouDebugTokenLevelsInUse = false QOU_SYSTEM_DEBUG_TOKENS(QOU_OR_LEVELLED_DEBUG_TOKEN);
#undef QOU_OR_LEVELLED_DEBUG_TOKEN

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
  bool matched = false;
  for (u32 i = 0; i < registry.mCount; ++i) {
    // The call stands left of || so that it still runs after a match; several tokens may share a
    // name.
    matched = registry.mTokens[i]->enableIfNamed(name) || matched;
  }
  return matched;
}

bool qouDebugTokenDisable(QoSymbol name) {
  bool matched = false;
  for (u32 i = 0; i < registry.mCount; ++i) {
    matched = registry.mTokens[i]->disableIfNamed(name) || matched;
  }
  return matched;
}

void qouDebugTokenSetLevel(i32 n) {
  for (u32 i = 0; i < registry.mCount; ++i) {
    registry.mTokens[i]->setLevel(n);
  }
}

void qouDebugTokenPrintHelp(QoStream& stream) {
  for (u32 i = 0; i < registry.mCount; ++i) {
    registry.mTokens[i]->printHelp(stream);
  }
}

void qouDebugTokenPrintState(QoStream& stream) {
  for (u32 i = 0; i < registry.mCount; ++i) {
    registry.mTokens[i]->printState(stream);
  }
}

QouDebugTokenRegistry* qouDebugTokenRegistry() {
  return &registry;
}

void qouDebugTokenShowLevels() {
  qouDebugTokenLevelsInUse = true;
}
