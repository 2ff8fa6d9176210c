// WbsHandlerFilter: the path patterns that decide which requests a handler of a chain
// sees. A definition's "filter" block gives "includes" and "excludes", each a regular
// expression or an array of them, searched anywhere in the request's effective path:
//
//   filter = { includes = "^/api"; excludes = "\\.png$"; };
//   // /api/x passes; /api/x.png and /index.html are skipped
//
// A pattern that does not compile stays in its list and is never found. The filter is
// built on the thread that starts the server and only read afterwards, by any number
// of workers at once.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_regex.h"

class QoStream;
class WbsTransaction;

class WbsHandlerFilter {
 public:
  // Compiles the "includes" and "excludes" of definition.
  explicit WbsHandlerFilter(DlAtom definition);
  WbsHandlerFilter(const WbsHandlerFilter&) = delete;
  WbsHandlerFilter& operator=(const WbsHandlerFilter&) = delete;

  // True when the handler must not see tx: there are includes and none is found in the
  // effective path, or an exclude is found there.
  bool skips(WbsTransaction* tx) const;

  const QoOwnedVector<QoRegex>& includes() const { return mIncludes; }
  const QoOwnedVector<QoRegex>& excludes() const { return mExcludes; }

 private:
  QoOwnedVector<QoRegex> mIncludes;
  QoOwnedVector<QoRegex> mExcludes;
};

// "Filter:" with the "Include:" and "Exclude:" lists, one pattern dump a line.
QoStream& operator<<(QoStream& stream, const WbsHandlerFilter& filter);

// Nothing for an empty list; otherwise heading, then one pattern dump a line one level in.
void wbsDumpRegexList(QoStream& stream, const char* heading, const QoOwnedVector<QoRegex>& patterns);
// Compiles the patterns of key of root (a string or an array of strings) into out.
void wbsReadRegexList(DlAtom root, const char* key, QoOwnedVector<QoRegex>& out);
