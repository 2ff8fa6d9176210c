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
//   "Test-Sized"   answers by path: "/size/N" 200 with N bytes of text/plain, "/etag/T"
//                  200 with its own entity tag T, "/status/N" status N with a short
//                  body, "/none" not at all; anything else 404
//   "Test-Where"   answers 200 with where the request reached it, as text/plain:
//                  "<effective host>:<effective port> <effective path>"
#include <cstdio>
#include <cstdlib>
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

class SizedHandler : public HelloHandler {
 public:
  bool handle(WbsTransaction* tx) override {
    const char* path = tx->request()->effectivePath();
    WbsHttpResponse* response = tx->response();
    if (path == nullptr || std::strcmp(path, "/none") == 0) {
      return false;
    }
    response->setContentType("text/plain");
    if (std::strncmp(path, "/size/", 6) == 0) {
      answerSized(response, std::strtoul(path + 6, nullptr, 10));
    } else if (std::strncmp(path, "/etag/", 6) == 0) {
      response->status = 200;
      response->content.assign("tagged\n");
      response->etag.assign(path + 6);
    } else if (std::strncmp(path, "/status/", 8) == 0) {
      response->status = static_cast<u32>(std::strtoul(path + 8, nullptr, 10));
      response->content.assign("status\n");
    } else {
      response->status = 404;
      response->content.assign("not here\n");
    }
    return true;
  }

 private:
  // Lines of digits and letters, so that the body compresses like a page.
  static void answerSized(WbsHttpResponse* response, unsigned long length) {
    static const char kLine[] = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
    response->status = 200;
    response->content.assign("");
    for (unsigned long left = length; left > 0;) {
      unsigned long piece = left < sizeof kLine - 1 ? left : sizeof kLine - 1;
      response->content.append(kLine, static_cast<i32>(piece));
      left -= piece;
    }
  }
};

class WhereHandler : public HelloHandler {
 public:
  bool handle(WbsTransaction* tx) override {
    const WbsHttpRequest& request = *tx->request();
    const char* host = request.effectiveHost();
    const char* path = request.effectivePath();
    char text[1024];
    std::snprintf(text, sizeof text, "%s:%u %s", host == nullptr ? "" : host, request.effectivePort(),
                  path == nullptr ? "" : path);
    WbsHttpResponse* response = tx->response();
    response->status = 200;
    response->setContentType("text/plain");
    response->content.assign(text);
    return true;
  }
};

const char* types[] = {"Test-Hello", "Test-Refuse", "Test-Grow",  "Test-Error",
                       "Test-Sized", "Test-Where",  nullptr};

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
  if (std::strcmp(type, "Test-Sized") == 0) {
    return new SizedHandler;
  }
  if (std::strcmp(type, "Test-Error") == 0) {
    return new ErrorPageHandler;
  }
  if (std::strcmp(type, "Test-Where") == 0) {
    return new WhereHandler;
  }
  return nullptr;
}

extern "C" WBS_EXPORT bool DestroyRequestHandler(WbsRequestHandler* handler) {
  delete handler;
  return true;
}

extern "C" WBS_EXPORT const char** ListRequestHandlerTypes() { return types; }
