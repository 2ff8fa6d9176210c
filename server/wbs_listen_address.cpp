#include "server/wbs_listen_address.h"

#include "libs/datalang/dl_getters.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qou_escape.h"
#include "server/wbs_socket.h"

bool wbsReadListenAddress(DlAtom config, u32& address) {
  DlAtom value = dlFind(config, "listenAddress");
  if (value.isNull()) {
    return true;
  }
  QoCbuf text;
  if (dlGetString(config, "listenAddress", text) && wbsParseListenAddress(text.buffer(), address)) {
    return true;
  }
  QoCbuf line("Bad listenAddress: ");
  if (value.type() == DL_STRING) {
    QoCbuf escaped;
    line << "\"" << qouEscape(escaped, text.buffer(), false) << "\"";
  } else {
    line << "not a string";
  }
  line << "\n";
  qoErr << line;
  return false;
}
