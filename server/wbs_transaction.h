// WbsTransaction: one HTTP exchange, the request that the parser filled and the
// response that the handlers fill. Handlers, built in or loaded from a handler library,
// receive it through this interface and read and write the fields directly:
//
//   bool HelloHandler::handle(WbsTransaction* tx) {
//     WbsHttpResponse* response = tx->response();
//     response->status = 200;
//     response->content.assign("hello\n");
//     response->setContentType("text/plain");
//     return true;
//   }
//
// The connection loop makes one WbsHttpTransaction per connection and resets it after
// each request: nothing of one request is seen by the next. A transaction belongs to the
// worker thread that serves its connection; nothing in it is locked.
#pragma once

#include "libs/runtime/qo_types.h"
#include "server/wbs_http_request.h"
#include "server/wbs_http_response.h"

class QoStream;

// The interface that handler libraries see. Without a virtual destructor: only the
// connection loop makes and destroys transactions, never through this type.
class WbsTransaction {
 public:
  virtual WbsHttpRequest* request() = 0;
  virtual WbsHttpResponse* response() = 0;

 protected:
  WbsTransaction() = default;
  ~WbsTransaction() = default;
};

class WbsHttpTransaction final : public WbsTransaction {
 public:
  // An empty request (after its reset) and an empty response.
  WbsHttpTransaction() = default;
  WbsHttpTransaction(const WbsHttpTransaction&) = delete;
  WbsHttpTransaction& operator=(const WbsHttpTransaction&) = delete;
  ~WbsHttpTransaction() = default;

  WbsHttpRequest* request() override { return &mRequest; }
  WbsHttpResponse* response() override { return &mResponse; }
  const WbsHttpRequest& request() const { return mRequest; }
  const WbsHttpResponse& response() const { return mResponse; }

  // The request's reset, then the response's: the pool's texts go, the strings'
  // storage stays for the next request.
  void reset();

 private:
  WbsHttpRequest mRequest;
  WbsHttpResponse mResponse;
};

// The request dump, then the response dump.
QoStream& operator<<(QoStream& stream, const WbsHttpTransaction& transaction);
