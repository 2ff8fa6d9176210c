// ErrorHandler: the standard handler "Std-Error". It answers every request that reaches
// it with an HTML error page from its page template, so it stands last in a chain (an
// unanswered GET becomes a 404 page) and serves as the server's own error handler.
//
// The page is the template's ERR_PAGE section with ERR_STATUS (the status line text),
// ERR_MSG and ERR_URL (the requested address) set. The message is the response's
// errorMessage when a handler set one, else the template's section ERR_<status>_MSG
// (ERR_404_MSG) when it has one, else a default message chosen by the method. A status
// of 0 means nobody answered: GET and HEAD get 404, the other methods 500. A response
// with status 200 is left as it is.
//
// Every value from outside (the address, the message) is HTML-escaped and set as a
// literal value, so neither markup nor a "$$(NAME)" of a client is expanded.
//
// The built-in page text is loaded at construction: the server's own error handler is
// never configured, and a page with an empty body helps nobody. A "config" block with
// "templateFile" replaces it.
//
// Threads: configure once on the main thread; handle from any number of workers (each
// takes its own page instance from the template's pool).
#pragma once

#include <memory>

#include "libs/runtime/qo_types.h"
#include "server/wbs_request_handler.h"

class QoCbuf;
class WbsHttpRequest;
class WbsHttpResponse;
class WbsTemplate;

// The default message for method and status; a status of 0 (and 404 for GET and HEAD)
// is replaced by the status the page is sent with.
const char* wbsErrorDefaultMessage(u32 method, u32& status);

class ErrorHandler : public WbsRequestHandler {
 public:
  ErrorHandler();
  ~ErrorHandler() override;
  ErrorHandler(const ErrorHandler&) = delete;
  ErrorHandler& operator=(const ErrorHandler&) = delete;

  // The "config" block: "templateFile" as for every page template. False, with
  // "Failed to configure template for Std-Error" on qoErr, when it cannot be loaded;
  // the template loaded before stays.
  bool configure(const char* configText, const char* fileRoot) override;
  // Always true.
  bool handle(WbsTransaction* tx) override;

 private:
  void renderPage(const WbsHttpRequest& request, WbsHttpResponse& response, QoCbuf& page);

  std::unique_ptr<WbsTemplate> mTemplate;
};
