#include "server/wbs_dump_text.h"

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qou_escape.h"

void wbsWriteEscaped(QoStream& stream, const char* text) {
  if (text == nullptr) {
    return;
  }
  QoCbuf escaped;
  stream << qouEscape(escaped, text, false);
}
