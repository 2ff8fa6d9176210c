#include "server/handlers/wbs_handlers_placeholder.h"

#include "server/wbs_placeholder.h"

namespace {

// Nothing refers to this object: only the whole-archive link keeps it.
struct Registration {
  Registration() { wbsPlaceholderRegister(WBS_HANDLERS_FOLDER); }
} registration;

}  // namespace
