// A complete handler library for the tests, built as a shared object of its own and
// loaded the way the server loads every plug-in. It links nothing of ours: memory comes
// from the program's shared heap, through WbsString and the program's operator new.
//
//   "Test-Hello"   answers 200 with "Hello from a plug-in\n" as text/plain, and the
//                  header "X-Test-Configured: yes" once configure ran
//   "Test-Refuse"  fails its configuration
//   "Test-Grow"    grows the program's strings inside the library: appends 4096 bytes
//                  to the body, writes a new error message and a longer rewrite path
//   "Test-Error"   an error page: keeps the status and answers "error page: " with the
//                  response's error message as text/plain
#include <cstring>

#include "server/wbs_request_handler.h"
#include "server/wbs_transaction.h"

namespace {

class HelloHandler : public WbsRequestHandler {
 public:
  bool configure(const char* configText, const char* fileRoot) override {
    mConfig.assign(configText);
    mFileRoot.assign(fileRoot);
    return true;
  }

  bool handle(WbsTransaction* tx) override {
    WbsHttpResponse* response = tx->response();
    response->status = 200;
    response->content.assign("Hello from a plug-in\n");
    response->setContentType("text/plain");
    if (mConfig.isSet()) {
      response->customHeaders.assign("X-Test-Configured: yes");
    }
    return true;
  }

 private:
  WbsString mConfig;
  WbsString mFileRoot;
};

class RefuseHandler : public HelloHandler {
 public:
  bool configure(const char*, const char*) override { return false; }
};

class GrowHandler : public HelloHandler {
 public:
  bool handle(WbsTransaction* tx) override {
    char block[4096];
    std::memset(block, 'x', sizeof block);
    WbsHttpResponse* response = tx->response();
    response->status = 200;
    response->content.append(block, sizeof block);
    response->errorMessage.assign("grown inside the plug-in");
    WbsString& path = tx->request()->rewritePath;
    path.append("/and/a/good/deal/longer/than/before/inside/the/plug-in");
    return true;
  }
};

class ErrorPageHandler : public HelloHandler {
 public:
  bool handle(WbsTransaction* tx) override {
    WbsHttpResponse* response = tx->response();
    response->content.assign("error page: ");
    if (response->errorMessage.isSet()) {
      response->content.append(response->errorMessage.data, response->errorMessage.length);
    }
    response->setContentType("text/plain");
    return true;
  }
};

const char* types[] = {"Test-Hello", "Test-Refuse", "Test-Grow", "Test-Error", nullptr};

}  // namespace

extern "C" WBS_EXPORT WbsRequestHandler* CreateRequestHandler(const char* type) {
  if (std::strcmp(type, "Test-Hello") == 0) {
    return new HelloHandler;
  }
  if (std::strcmp(type, "Test-Refuse") == 0) {
    return new RefuseHandler;
  }
  if (std::strcmp(type, "Test-Grow") == 0) {
    return new GrowHandler;
  }
  if (std::strcmp(type, "Test-Error") == 0) {
    return new ErrorPageHandler;
  }
  return nullptr;
}

extern "C" WBS_EXPORT bool DestroyRequestHandler(WbsRequestHandler* handler) {
  delete handler;
  return true;
}

extern "C" WBS_EXPORT const char** ListRequestHandlerTypes() { return types; }
