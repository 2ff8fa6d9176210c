#include "server/text/wbs_text_placeholder.h"

#include "server/wbs_placeholder.h"

namespace {

// Nothing refers to this object: only the whole-archive link keeps it.
struct Registration {
  Registration() { wbsPlaceholderRegister(WBS_TEXT_FOLDER); }
} registration;

}  // namespace
