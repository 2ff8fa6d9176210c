#include "server/handlers/wbs_std_handlers.h"

#include <cstring>

#include "server/handlers/wbs_cgi_handler.h"
#include "server/handlers/wbs_error_handler.h"
#include "server/handlers/wbs_file_handler.h"
#include "server/handlers/wbs_rewrite_handler.h"
#include "server/handlers/wbs_status_handler.h"

namespace {

#define WBS_STD_HANDLER_TYPES(X) \
  X("Std-File")                  \
  X("Std-Error")                 \
  X("Std-Rewrite")               \
  X("Std-Status")                \
  X("Std-Cgi")

#define WBS_STD_HANDLER_NAME(name) name,
const char* stdHandlerTypes[] = {WBS_STD_HANDLER_TYPES(WBS_STD_HANDLER_NAME) nullptr};
#undef WBS_STD_HANDLER_NAME

// Indexes into the type list.
enum StdHandlerIndex : u32 {
  STD_FILE,
  STD_ERROR,
  STD_REWRITE,
  STD_STATUS,
  STD_CGI,
};

// The standard handlers, in the order of the type list. Each one that the program
// holds makes its handler here; the rest make none.
WbsRequestHandler* makeStdHandler(u32 index) {
  switch (index) {
    case STD_FILE:
      return new FileHandler();
    case STD_ERROR:
      return new ErrorHandler();
    case STD_REWRITE:
      return new RewriteHandler();
    case STD_STATUS:
      return new StatusHandler();
    case STD_CGI:
      return new CgiHandler();
    default:
      return nullptr;
  }
}

}  // namespace

WbsRequestHandler* wbsStdCreateRequestHandler(const char* type) {
  if (type == nullptr) {
    return nullptr;
  }
  for (u32 index = 0; stdHandlerTypes[index] != nullptr; ++index) {
    if (std::strcmp(type, stdHandlerTypes[index]) == 0) {
      return makeStdHandler(index);
    }
  }
  return nullptr;
}

bool wbsStdDestroyRequestHandler(WbsRequestHandler* handler) {
  delete handler;
  return true;
}

const char** wbsStdListRequestHandlerTypes() { return stdHandlerTypes; }
