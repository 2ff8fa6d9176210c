#include "server/wbs_host.h"

#include <cstring>

#include "libs/datalang/dl_getters.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "server/text/wbs_html_escape.h"
#include "server/wbs_dump_text.h"
#include "server/wbs_host_map.h"
#include "server/wbs_request_handler.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

namespace {

void readFlag(DlAtom definition, const char* key, u8& flag) {
  bool value = flag != 0;
  dlGetBool(definition, key, value);
  flag = value ? 1 : 0;
}

bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return std::strcmp(a, b) == 0;
}

// The request's host text, copied: a handler may rewrite the host while the chain still
// needs the old one.
class NotedHost {
 public:
  explicit NotedHost(const char* text) : mSet(text != nullptr) {
    if (mSet) {
      mText << text;
    }
  }
  const char* text() const { return mSet ? mText.buffer() : nullptr; }

 private:
  QoCbuf mText;
  bool mSet;
};

void writeHostPort(QoStream& stream, const char* host, u32 port) {
  wbsWriteEscaped(stream, host);
  stream << ":" << port;
}

// message, then the transaction's dump as the error page quotes it.
void failRewrite(WbsTransaction* tx, QoCbuf& message) {
  message << " <pre>";
  wbsWriteTransactionForPage(message, tx);
  message << "</pre>";
  tx->response()->status = 500;
  tx->response()->errorMessage.assign(message.buffer(), static_cast<i32>(message.cursor()));
}

}  // namespace

void wbsWriteTransactionForPage(QoStream& stream, WbsTransaction* tx) {
  QoCbuf dump;
  dump << *tx->request() << *tx->response();
  wbsHtmlEscape(stream, dump.buffer());
}

WbsHost::WbsHost(DlAtom definition, WbsWebServer* server) : mServer(server) {
  readFlag(definition, "enableCompression", enableCompression);
  readFlag(definition, "enableMinification", enableMinification);
  readFlag(definition, "enableKeepAlive", enableKeepAlive);
  dlGetSymbol(definition, "fileRoot", fileRoot);
  dlGetSymbol(definition, "cacheControl", cacheControl);
}

bool WbsHost::handle(WbsTransaction* tx, WbsWorkerState* stateWord, u32 depth) const {
  WbsHttpRequest* request = tx->request();
  for (const WbsHandlerEntry& entry : mEntries) {
    NotedHost noted(request->effectiveHost());
    if (entry.filter != nullptr && entry.filter->skips(tx)) {
      continue;
    }
    stateWord->set(entry.type);
    if (entry.handler()->handle(tx)) {
      settle(tx, entry, noted.text());
      return true;
    }
    if (!sameText(noted.text(), request->effectiveHost())) {
      return rewrite(tx, stateWord, depth);
    }
  }
  return false;
}

void WbsHost::settle(WbsTransaction* tx, const WbsHandlerEntry& entry, const char* hostText) const {
  WbsHttpResponse* response = tx->response();
  if (response->status == 0) {
    qoErr << "Warning: Handler ";
    wbsWriteEscaped(qoErr, hostText);
    qoErr << ":" << entry.type << " returned status 0: " << entry.type;
    if (response->content.size() > 0) {
      qoErr << " but as content.. assume 200\n";
      response->status = 200;
    } else {
      qoErr << ". With no content... assume 500\n";
      response->status = 500;
    }
  }
  response->handler = entry.type;
  bool cacheable = response->status == 200 || response->status == 304;
  if (!cacheable || response->cacheControl.isSet()) {
    return;
  }
  QoSymbol value = !entry.cacheControl.isEmpty() ? entry.cacheControl : cacheControl;
  if (!value.isEmpty()) {
    response->cacheControl.assign(value.text(), static_cast<i32>(value.length()));
  }
}

bool WbsHost::rewrite(WbsTransaction* tx, WbsWorkerState* stateWord, u32 depth) const {
  WbsHttpRequest* request = tx->request();
  QoCbuf message;
  if (depth >= kMaxRewrites) {
    message << "Server rewrote host name too many times. First rewrite was ";
    writeHostPort(message, request->host, request->port);
    message << " Last rewrite was ";
    writeHostPort(message, request->effectiveHost(), request->effectivePort());
    message << ".";
    failRewrite(tx, message);
    return false;
  }
  const WbsHostMap& map = mServer->hostMap();
  WbsHost* next = map.findHost(request->effectiveHost(), request->effectivePort());
  if (next == nullptr) {
    next = map.findHost(nullptr, request->effectivePort());
  }
  if (next != nullptr) {
    return next->handle(tx, stateWord, depth + 1);
  }
  message << "Server rewrote host name to ";
  writeHostPort(message, request->effectiveHost(), request->effectivePort());
  message << ", but this host is not supported by this server. This is not a failed 301 redirect.";
  failRewrite(tx, message);
  return false;
}

namespace {

void dumpNames(QoStream& stream, const WbsHost& host) {
  stream << "\nHost Names:\n" << qoIndent();
  for (const auto& [port, list] : host.server()->hostMap().ports()) {
    stream << "Port: " << port << "\n" << qoIndent();
    for (const WbsHostPattern* pair : list) {
      if (pair->host == &host) {
        stream << *pair->pattern << "\n";
      }
    }
    stream << qoUnindent();
  }
  stream << qoUnindent();
}

void dumpConfig(QoStream& stream, const WbsHost& host) {
  stream << "\nConfig: \n" << qoIndent();
  if (host.enableCompression || host.enableMinification || host.enableKeepAlive) {
    stream << "Features:      ";
    if (host.enableCompression) {
      stream << "compression ";
    }
    if (host.enableMinification) {
      stream << "minification ";
    }
    if (host.enableKeepAlive) {
      stream << "keep-alive ";
    }
    stream << "\n";
  }
  if (!host.fileRoot.isEmpty()) {
    stream << "File Root:     " << host.fileRoot << "\n";
  }
  if (!host.cacheControl.isEmpty()) {
    stream << "Cache Control: " << host.cacheControl << "\n";
  }
  stream << qoUnindent();
}

}  // namespace

QoStream& operator<<(QoStream& stream, const WbsHost& host) {
  stream << "WbsHost:\n" << qoIndent();
  dumpNames(stream, host);
  dumpConfig(stream, host);
  stream << "\nHandlers: \n" << qoIndent();
  for (const WbsHandlerEntry& entry : host.entries()) {
    stream << entry.type;
    if (!entry.cacheControl.isEmpty()) {
      stream << qoPadTo(WbsHost::kCacheControlColumn) << "Cache Control: " << entry.cacheControl;
    }
    if (entry.filter != nullptr) {
      stream << *entry.filter;
    }
    stream << "\n";
  }
  return stream << qoUnindent() << qoUnindent();
}
