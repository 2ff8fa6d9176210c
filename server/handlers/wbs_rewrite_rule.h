// RewriteRule: one rule of the rewrite handler ("Std-Rewrite"). A regular expression
// over the request's host text, its path text or both (host text directly followed by
// the path text), a set of flag words and one or two templates that build the new host
// and the new path from the expression's captures ("$$1" is group 1).
//
//   RewriteRule rule("/old/(.*)", "302-redirect strip-args", "/new/$$1", nullptr);
//   RewriteOutcome outcome;
//   if (rule.takesPart(outcome.status) && rule.apply("example.org", "/old/a", outcome)) {
//     // outcome.status == 302, outcome.newPath holds "/new/a", outcome.stripArgs
//   }
//
// The expression must match the whole text. A rule with "rewrite" changes the request
// in place; the redirect flags choose the status of a redirect answer. Building a rule
// writes its warnings ("Found invalid rewrite rule flag: ", the HOST and PATH warning,
// "Assuming 301.") on qoErr; whether it is usable is isUsable().
//
// A new host must be a plain host name, optionally with ":" and a port from 1 to 65535:
// it becomes a Location or the name under which the request is served again, so a
// capture of the client's text must not smuggle a user part, a path or a control byte
// into it. A rule whose host template gives anything else does not apply (an error line
// on qoErr).
//
// Threads: built once on the main thread; apply is const and runs on any number of
// workers at once, each with its own outcome.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoStream;

// The flag words, their bits in dump order, and the word the dump writes for each bit.
// "redirect" is a second word for the 301 bit, read but never written.
#define WBS_REWRITE_FLAGS(X)               \
  X(WBS_REWRITE_301, 0x1, "301-redirect")  \
  X(WBS_REWRITE_302, 0x2, "302-redirect")  \
  X(WBS_REWRITE_303, 0x4, "303-redirect")  \
  X(WBS_REWRITE_307, 0x8, "307-redirect")  \
  X(WBS_REWRITE_200, 0x10, "200-redirect") \
  X(WBS_REWRITE_IN_PLACE, 0x20, "rewrite") \
  X(WBS_REWRITE_HOST, 0x40, "host")        \
  X(WBS_REWRITE_PATH, 0x80, "path")        \
  X(WBS_REWRITE_STRIP_ARGS, 0x100, "strip-args")

enum WbsRewriteFlag : u32 {
#define WBS_REWRITE_FLAG_ENUM(name, bit, word) name = bit,
  WBS_REWRITE_FLAGS(WBS_REWRITE_FLAG_ENUM)
#undef WBS_REWRITE_FLAG_ENUM
};

// The redirect bits and the rewrite bit: a rule needs one of them.
inline constexpr u32 kWbsRewriteActions = 0x3F;

// The status a set of flags chooses: 301, 302, 303, 307 or 200 by the first redirect bit
// set, 0 when none is.
u32 wbsRewriteStatusOf(u32 flags);
// The redirect bit of status (301 gives 0x1, 200 gives 0x10); 0 for any other status.
u32 wbsRewriteBitOf(u32 status);

// What the rules of one request have built so far.
struct RewriteOutcome {
  bool hasHost = false;
  bool hasPath = false;
  QoCbuf newHost;
  QoCbuf newPath;
  bool stripArgs = false;
  // 0 until a redirect rule matched.
  u32 status = 0;
};

// Whether text is a host name of letters, digits, '-', '.' and '_', optionally followed
// by ':' and a port from 1 to 65535.
bool wbsIsPlainHost(const char* text, u32 length);

class RewriteRule : public QoRegex {
 public:
  // Compiles expression and reads the flag words (split at blanks; null: none). The
  // templates may be null. The warnings go to qoErr.
  RewriteRule(const char* expression, const char* flagWords, const char* firstTemplate,
              const char* secondTemplate);

  // The expression compiled and at least one template given.
  bool isUsable() const { return isValid() && (hostTemplate.id() != 0 || pathTemplate.id() != 0); }

  // Whether the rule is tried once the status so far is status: every rule while it is
  // 0; afterwards only a redirect rule with the same redirect bit.
  bool takesPart(u32 status) const;

  // Matches the expression against the whole host text, path text or both; on a match
  // fills the templates into outcome's new host and new path, sets its strip-args and
  // its status (0 stays 0 for a rule that rewrites in place) and returns true. False,
  // outcome unchanged, when the expression does not match or the new host is refused.
  // The texts may be outcome's own buffers.
  bool apply(const char* hostText, const char* pathText, RewriteOutcome& outcome) const;

  bool rewritesInPlace() const { return (flags & kWbsRewriteActions) == WBS_REWRITE_IN_PLACE; }

  // 0: none.
  QoSymbol hostTemplate;
  QoSymbol pathTemplate;
  u32 flags = 0;

 private:
  void readFlagWords(const char* flagWords);
  void assignTemplates(const char* firstTemplate, const char* secondTemplate);
};

// "RewriteRule: ", the expression's dump, ", host: \"template\"" and ", path: \"template\""
// for the templates there are, then ", flags: " and the word of each set bit, each
// followed by a blank.
QoStream& operator<<(QoStream& stream, const RewriteRule& rule);
