#include "server/text/wbs_http_status.h"

namespace {

// The table's text of code, or null.
constexpr const char* statusTextOrNull(u32 code) {
  switch (code) {
#define WBS_STATUS_CASE(code, text) \
  case code:                        \
    return text;
    WBS_STATUSES(WBS_STATUS_CASE)
#undef WBS_STATUS_CASE
    default:
      return nullptr;
  }
}

}  // namespace

const char* wbsStatusText(u32 code) {
  const char* text = statusTextOrNull(code);
  return text != nullptr ? text : statusTextOrNull(500);
}

bool wbsStatusKnown(u32 code) {
  return statusTextOrNull(code) != nullptr;
}
