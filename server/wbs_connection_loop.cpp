// The road of the requests of one connection through the server: parse, choose the host
// and run its chain, test for banned URLs, cache, log, compress, write the answer, and
// reset for the next request. WbsWebServer's part of the dispatcher.
#include <memory>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qo_timer.h"
#include "server/wbs_access_log.h"
#include "server/wbs_connection.h"
#include "server/wbs_debug_tokens.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_response_writer.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

namespace {

constexpr char kBannedUrlReason[] = "request for banned url - ";

// Interned once, so that a request's timing takes no lock of the symbol table.
QoSymbol totalRequestPoint() {
  static const QoSymbol point("Total Request");
  return point;
}

QoSymbol handleRequestPoint() {
  static const QoSymbol point("Handle Request");
  return point;
}

// The dump of a transaction, indented when the raw buffers are shown around it.
void dumpTransaction(const WbsHttpTransaction& tx) {
  QoStreamLockScope scope(qoErr);
  if (wbsRecvBufToken.isEnabled()) {
    qoErr << qoIndent() << tx << qoUnindent() << "\n";
  } else {
    qoErr << tx;
  }
}

void prepareRequest(WbsHttpTransaction& tx, WbsConnection& connection, u32 port) {
  WbsHttpRequest* request = tx.request();
  request->server = kWbsServerSoftware;
  request->port = port;
  request->remoteAddr = connection.remoteAddress();
  request->localAddr = connection.localAddress();
}

// A request the parser refused: its status, no handler, and the connection closes.
void answerRefused(WbsConnection& connection, WbsHttpTransaction& tx) {
  WbsResponsePolicy policy{nullptr, false, false, false};
  QoCbuf header;
  wbsWriteHeaderBlock(header, tx, policy);
  wbsSendResponse(connection, tx, header);
}

}  // namespace

void WbsWebServer::serveConnection(WbsConnection& connection, u32 port, WbsWorkerState& state) {
  handleConnection(connection, port, state);
}

bool WbsWebServer::isBannedAddress(u32 address) const { return mBannedIPs.contains(address); }

bool WbsWebServer::handleConnection(WbsConnection& connection, u32 port, WbsWorkerState& state) {
  const WbsWorkerWords& words = wbsWorkerWords();
  auto tx = std::make_unique<WbsHttpTransaction>();
  WbsLineReader reader(&connection);
  QoTimer total;
  for (;;) {
    if (mDispatcher != nullptr && mDispatcher->isStopping()) {
      return false;
    }
    prepareRequest(*tx, connection, port);
    state.set(words.parsing);
    WbsParseResult parsed = parseRequest(reader, tx.get(), &state);
    if (parsed == WBS_PARSE_GIVE_UP) {
      return false;
    }
    if (parsed == WBS_PARSE_REFUSED) {
      answerRefused(connection, *tx);
      return false;
    }
    state.set(words.parsed);
    bool keepOpen = false;
    if (!handleRequest(connection, reader, *tx, state, &keepOpen)) {
      QoStreamLockScope scope(qoErr);
      qoErr << "Failed to process request.\n" << *tx;
      return true;
    }
    total.accumulate();
    mPerf.record(totalRequestPoint(), total.microseconds(), tx.get());
    total.reset();
    tx->reset();
    if (!keepOpen) {
      return false;
    }
  }
}

bool WbsWebServer::isBannedUrl(const char* path) const {
  if (path == nullptr) {
    return false;
  }
  for (const QoRegex* pattern : mBannedUrls) {
    QoRegexMatch match;
    if (pattern->search(path, match)) {
      return true;
    }
  }
  return false;
}

bool WbsWebServer::handleRequest(WbsConnection& connection, WbsLineReader& reader, WbsHttpTransaction& tx,
                                 WbsWorkerState& state, bool* keepOpen) {
  QoTimer timer;
  if (wbsTxnParsedToken.isEnabled()) {
    dumpTransaction(tx);
  }
  const WbsHost* host = handleTransaction(&tx, &state);
  state.set(wbsWorkerWords().sending);
  WbsHttpResponse* response = tx.response();
  if ((response->status == 404 || response->status == 500) && isBannedUrl(tx.request()->path)) {
    response->content.unset();
    QoCbuf reason;
    reason << kBannedUrlReason << tx.request()->path;
    reader.portAbuse(reason.buffer());
    return false;
  }
  WbsResponsePolicy policy{mCacheControl.isEmpty() ? nullptr : mCacheControl.text(), host != nullptr,
                           host != nullptr && host->enableKeepAlive != 0,
                           host != nullptr && host->enableCompression != 0};
  wbsApplyCaching(tx, policy);
  if (mAccessLog.sinkCount() > 0) {
    wbsLogAccess(mAccessLog, tx);
  }
  wbsPrepareBody(tx, policy);
  if (wbsTxnHandledToken.isEnabled()) {
    dumpTransaction(tx);
  }
  QoCbuf header;
  *keepOpen = wbsWriteHeaderBlock(header, tx, policy);
  timer.accumulate();
  mPerf.record(handleRequestPoint(), timer.microseconds(), &tx);
  if (wbsSendBufToken.isEnabled()) {
    QoStreamLockScope scope(qoErr);
    qoErr << header << "\n";
  }
  if (!wbsSendResponse(connection, tx, header)) {
    *keepOpen = false;
  }
  return true;
}
