#include "webui/vexo_browser_command.h"

#include <cstring>

#include "libs/platform/qop_http_handler.h"
#include "libs/runtime/qo_cbuf.h"

bool readBrowserCommand(QoCbuf& command) {
  command.clear();
  char value[QOP_HTTP_HANDLER_COMMAND_SIZE];
  if (!qopReadHttpHandlerCommand(value, sizeof value)) {
    return false;
  }
  const char* program = value + std::strspn(value, "\"");
  size_t length = std::strcspn(program, "\"");
  if (length == 0) {
    return false;
  }
  command.write(program, static_cast<u32>(length));
  return true;
}
