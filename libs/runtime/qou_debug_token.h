// Debug tokens: named switches for extra diagnostic output, all off at start. Code
// that has trace output tests its token before writing:
//
//   if (vexoDlToken.isEnabled()) {
//     qoErr << ...;
//   }
//
// Every token registers in one process-wide registry (at most 200), which the command
// line drives: by name (qouDebugTokenEnable / qouDebugTokenDisable) or by a verbosity
// level (qouDebugTokenSetLevel switches every levelled token with a level of at most n
// on and the others off). The debug usage lists the registered tokens in registration
// order with qouDebugTokenPrintHelp.
//
// The system's own tokens are defined in one table below, constant-initialised and
// registered in the table's order before any static initialiser runs, so the order of
// the listing never depends on the link order, and every token and the registry can be
// used from any static initialiser. A token constructed at run time (a test's, say) is
// appended behind them and removes itself when destroyed.
//
// The registry takes no locks: it is changed by the main thread during start-up only;
// other threads only read the enabled flags.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoStream;

// Selects the constructors that leave registration to the system table.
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

// Chooses the layout of the help lines: set when a levelled token exists (always, with
// the system table) or by qouDebugTokenShowLevels.
extern bool qouDebugTokenLevelsInUse;

// Each operation calls its slot on every registered token in registration order,
// without stopping at a match.
bool qouDebugTokenEnable(QoSymbol name);   // true when at least one token matched
bool qouDebugTokenDisable(QoSymbol name);  // true when at least one token matched
void qouDebugTokenSetLevel(i32 n);
void qouDebugTokenPrintHelp(QoStream& stream);
void qouDebugTokenPrintState(QoStream& stream);
QouDebugTokenRegistry* qouDebugTokenRegistry();
void qouDebugTokenShowLevels();

// The system's tokens in registration order: object, name, level (-1: none), description.
#define QOU_SYSTEM_DEBUG_TOKENS(X)                                                   \
  X(vexoUserDataToken, "vexo_user_data", 1, "show changes to user data")             \
  X(vexoDlToken, "vexo_dl", 1, "show quillet dl configuration")                      \
  X(wbsRecvBufToken, "recv_buf", 1, "show raw input network buffers")                \
  X(wbsSendBufToken, "send_buf", 1, "show raw output network buffers")               \
  X(wbsSpawnToken, "spawn", 2, "show thread spawning and task queue")                \
  X(wbsTxnParsedToken, "txn_parsed", 2, "show http transactions after parse")        \
  X(wbsTxnHandledToken, "txn_handled", 3, "show http transactions after handling")   \
  X(wbsConnProfileToken, "conn_profile", 4, "show socket connection profiling")      \
  X(wbsSockErrToken, "sock_err", 5, "show socket errors")                            \
  X(wbsHeapToken, "heap", 6, "show heap usage")                                      \
  X(vexoPackLocalToken, "pack_local", 1, "show local updates to data packs")         \
  X(vexoPackNetToken, "pack_net", 1, "show network sync of data packs")              \
  X(DL_LEX, "DL_LEX", -1, "print out the operation of the dl lexer\n")               \
  X(DL_YACC, "DL_YACC", -1, "print out the operation of the dl parser\n")

#define QOU_DECLARE_DEBUG_TOKEN(object, name, level, help) extern constinit QouDebugToken object;
QOU_SYSTEM_DEBUG_TOKENS(QOU_DECLARE_DEBUG_TOKEN)
#undef QOU_DECLARE_DEBUG_TOKEN
