#include "server/wbs_handler_filter.h"

#include <memory>

#include "libs/datalang/dl_getters.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "server/wbs_transaction.h"

namespace {

bool foundIn(const QoOwnedVector<QoRegex>& patterns, const char* text) {
  QoRegexMatch match;
  for (const QoRegex* pattern : patterns) {
    if (pattern->search(text, match)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void wbsDumpRegexList(QoStream& stream, const char* heading, const QoOwnedVector<QoRegex>& patterns) {
  if (patterns.empty()) {
    return;
  }
  stream << heading << qoIndent();
  for (const QoRegex* pattern : patterns) {
    stream << *pattern << "\n";
  }
  stream << qoUnindent();
}

void wbsReadRegexList(DlAtom root, const char* key, QoOwnedVector<QoRegex>& out) {
  dlGetRegexList(root, key, out);
}

WbsHandlerFilter::WbsHandlerFilter(DlAtom definition) {
  wbsReadRegexList(definition, "includes", mIncludes);
  wbsReadRegexList(definition, "excludes", mExcludes);
}

bool WbsHandlerFilter::skips(WbsTransaction* tx) const {
  const char* path = tx->request()->effectivePath();
  if (path == nullptr) {
    path = "";
  }
  if (!mIncludes.empty() && !foundIn(mIncludes, path)) {
    return true;
  }
  return foundIn(mExcludes, path);
}

QoStream& operator<<(QoStream& stream, const WbsHandlerFilter& filter) {
  stream << "Filter:\n" << qoIndent();
  wbsDumpRegexList(stream, "Include:\n", filter.includes());
  wbsDumpRegexList(stream, "Exclude:\n", filter.excludes());
  return stream << qoUnindent();
}
