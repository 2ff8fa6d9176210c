#include "webui/vexo_webui_placeholder.h"

#include "server/wbs_placeholder.h"

namespace {

// Nothing refers to this object: only the whole-archive link keeps it.
struct Registration {
  Registration() { wbsPlaceholderRegister(VEXO_WEBUI_FOLDER); }
} registration;

}  // namespace
