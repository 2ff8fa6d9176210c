// Debug tokens: named switches for extra diagnostic output, all off at start. Code
// that has trace output tests its token before writing:
//
//   if (packTraceToken.isEnabled()) {
//     qoErr << ...;
//   }
//
// Every token registers in one process-wide registry (at most 200), which the command
// line drives: by name (qouDebugTokenEnable / qouDebugTokenDisable) or by a verbosity
// level (qouDebugTokenSetLevel switches every levelled token with a level of at most n
// on and the others off). The debug usage lists the registered tokens in registration
// order with qouDebugTokenPrintHelp.
//
// Each subsystem defines its own tokens in a table of its own, from an X-macro list of
// X(object, rank, name, level, help):
//
//   #define PACK_DEBUG_TOKENS(X) X(packTraceToken, 500, "pack_trace", 1, "show ...") ...
//   QOU_DECLARE_DEBUG_TOKENS(packDebugTokens, PACK_DEBUG_TOKENS)   // in its header
//   QOU_DEFINE_DEBUG_TOKENS(packDebugTokens, PACK_DEBUG_TOKENS)    // in its source
//
// The tokens and the table are constant-initialised, and the table's address is placed
// in a linker section that the registry reads at its first use. There it sorts the
// tables' tokens by rank, a token's place in the debug usage, so the listing never
// depends on the link order or on the order of the static initialisers, and every token
// and the registry can be used from any static initialiser. A program that links no
// table (the runtime alone) has no system tokens. A token constructed at run time (a
// test's, say) is appended behind them and removes itself when destroyed.
//
// The registry is main-thread only. It takes no locks: tokens are switched, added and
// removed by the main thread (during start-up, and by tests); other threads only read a
// token's enabled flag.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoStream;

// Selects the constructors of a table's tokens, which the registry takes in from the table.
struct QouDebugTokenInTable {};

class QouDebugTokenBase {
 public:
  // Registers the object behind the tokens registered so far (nothing when it is already
  // there). With 200 tokens registered, the token stays unregistered after a warning line
  // on standard error.
  QouDebugTokenBase();
  constexpr explicit QouDebugTokenBase(QouDebugTokenInTable) {}
  // Removes the object from the registry; the other tokens keep their order.
  virtual ~QouDebugTokenBase();
  QouDebugTokenBase(const QouDebugTokenBase&) = delete;
  QouDebugTokenBase& operator=(const QouDebugTokenBase&) = delete;

  // Switch the token on (off) when name is its name; true when it was.
  virtual bool enableIfNamed(QoSymbol name) = 0;
  virtual bool disableIfNamed(QoSymbol name) = 0;
  // The token's line of the debug usage (nothing when it has no description).
  virtual void printHelp(QoStream& stream) = 0;
  virtual bool isEnabled() = 0;
  // "name: " padded to column 15, then "true" or "false" and a line feed.
  virtual void printState(QoStream& stream) = 0;
  virtual const char* name() = 0;
  virtual void setLevel(i32) {}
};

class QouDebugToken final : public QouDebugTokenBase {
 public:
  // A levelled token (a level below 0 means none). name and help are static texts that
  // the token does not own; help may be null.
  QouDebugToken(const char* name, i32 level, const char* help);
  // A token without level, which answers to its name only.
  QouDebugToken(const char* name, const char* help);
  constexpr QouDebugToken(QouDebugTokenInTable inTable, const char* name, i32 level, const char* help)
      : QouDebugTokenBase(inTable), mEnabled(false), mLevel(level), mName(name), mHelp(help) {}

  bool enableIfNamed(QoSymbol name) override;
  bool disableIfNamed(QoSymbol name) override;
  void printHelp(QoStream& stream) override;
  bool isEnabled() override { return mEnabled; }
  void printState(QoStream& stream) override;
  const char* name() override { return mName; }
  // A levelled token is on exactly when n is at least its level; a token without level
  // keeps its state.
  void setLevel(i32 n) override;

  i32 level() const { return mLevel; }

 private:
  bool mEnabled;
  i32 mLevel;
  const char* mName;
  const char* mHelp;
};

inline constexpr u32 QOU_DEBUG_TOKEN_MAX = 200;

struct QouDebugTokenRegistry {
  u8 mCount;
  QouDebugTokenBase* mTokens[QOU_DEBUG_TOKEN_MAX];  // registration order, packed from the front
};

// Chooses the layout of the help lines: set when a levelled token exists (always in the
// program, whose tables hold levelled tokens) or by qouDebugTokenShowLevels.
extern bool qouDebugTokenLevelsInUse;

// Each operation first takes in the tables' tokens when the registry is used for the first
// time, then calls its slot on every registered token in registration order, without
// stopping at a match.
bool qouDebugTokenEnable(QoSymbol name);   // true when at least one token matched
bool qouDebugTokenDisable(QoSymbol name);  // true when at least one token matched
void qouDebugTokenSetLevel(i32 n);
void qouDebugTokenPrintHelp(QoStream& stream);
void qouDebugTokenPrintState(QoStream& stream);
QouDebugTokenRegistry* qouDebugTokenRegistry();
void qouDebugTokenShowLevels();

// One token of a subsystem's table and its rank. Ranks are unique across the system: each
// subsystem takes the ranks of its tokens' places in the debug usage.
struct QouDebugTokenRanked {
  u16 mRank;
  QouDebugToken* mToken;
};

struct QouDebugTokenTable {
  const QouDebugTokenRanked* mEntries;
  u8 mCount;
};

#define QOU_DEBUG_TOKEN_DECLARE_(object, rank, name, level, help) extern constinit QouDebugToken object;
#define QOU_DEBUG_TOKEN_DEFINE_(object, rank, name, level, help) \
  constinit QouDebugToken object(QouDebugTokenInTable{}, name, level, help);
#define QOU_DEBUG_TOKEN_ENTRY_(object, rank, name, level, help) {rank, &object},

// Declares the tokens of LIST and their table.
#define QOU_DECLARE_DEBUG_TOKENS(table, LIST) \
  LIST(QOU_DEBUG_TOKEN_DECLARE_)              \
  extern constinit const QouDebugTokenTable table;

// Defines the tokens of LIST and their table, and lists the table in the section
// "qou_debug_token_tables" that the registry reads. The table has external linkage, so a
// library whose tokens nothing uses yet can keep it with the linker's --undefined=table.
#define QOU_DEFINE_DEBUG_TOKENS(table, LIST)                                              \
  LIST(QOU_DEBUG_TOKEN_DEFINE_)                                                           \
  constinit const QouDebugTokenRanked table##Entries[] = {LIST(QOU_DEBUG_TOKEN_ENTRY_)};  \
  constinit const QouDebugTokenTable table = {table##Entries,                             \
                                              sizeof(table##Entries) / sizeof(table##Entries[0])}; \
  [[gnu::used, gnu::section("qou_debug_token_tables")]] constinit const QouDebugTokenTable* const \
      table##InRegistry = &table;
