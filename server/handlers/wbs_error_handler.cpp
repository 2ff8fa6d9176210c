#include "server/handlers/wbs_error_handler.h"

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "server/text/wbs_html_escape.h"
#include "server/text/wbs_http_names.h"
#include "server/text/wbs_http_status.h"
#include "server/text/wbs_link.h"
#include "server/wbs_default_template.h"
#include "server/wbs_template.h"
#include "server/wbs_transaction.h"

namespace {

constexpr const char* kHandlerType = "Std-Error";

// Methods in id order from POST on, for their "unknown error" messages.
const char* const kOtherMethodMessages[] = {
    "An unknown error occurred during POST.",    "An unknown error occurred during PUT.",
    "An unknown error occurred during DELETE.",  "An unknown error occurred during TRACE.",
    "An unknown error occurred during OPTIONS.", "An unknown error occurred during CONNECT.",
    "An unknown error occurred during PATCH.",
};
constexpr u32 kOtherMethodCount = sizeof kOtherMethodMessages / sizeof kOtherMethodMessages[0];

// Statuses have three digits; the section names of other numbers would only fill the
// symbol table.
bool hasStatusSection(u32 status) { return status >= 100 && status <= 999; }

QoSymbol statusSectionName(u32 status) {
  QoCbuf name;
  name << "ERR_" << status << "_MSG";
  return QoSymbol(name.buffer());
}

void setEscaped(QouMacroGen& page, QoSymbol name, const char* text) {
  QoCbuf escaped;
  wbsHtmlEscape(escaped, text);
  page.setLiteral(name, escaped);
}

std::unique_ptr<WbsTemplate> loadedTemplate(DlAtom config, const char* fileRoot) {
  auto loaded = std::make_unique<WbsTemplate>(kHandlerType);
  if (!loaded->configure(config, fileRoot, wbsDefaultTemplateText)) {
    return nullptr;
  }
  return loaded;
}

}  // namespace

const char* wbsErrorDefaultMessage(u32 method, u32& status) {
  if (method == WBS_METHOD_HEAD || method == WBS_METHOD_GET) {
    if (status == 0 || status == 404) {
      status = 404;
      return "The resource at this URL was not found.";
    }
    return "An unknown error occurred during GET or HEAD.";
  }
  if (status == 0) {
    status = 500;
  }
  u32 index = method - WBS_METHOD_POST;
  if (index < kOtherMethodCount) {
    return kOtherMethodMessages[index];
  }
  return "An unknown error occurred handling an unknown method.";
}

ErrorHandler::ErrorHandler() {
  qoMutexAddRef();
  mTemplate = loadedTemplate(DlAtom(), nullptr);
  if (mTemplate == nullptr) {
    mTemplate = std::make_unique<WbsTemplate>(kHandlerType);
  }
}

ErrorHandler::~ErrorHandler() {
  mTemplate.reset();
  qoMutexRelease();
}

bool ErrorHandler::configure(const char* configText, const char* fileRoot) {
  DlOwnedAtom root(DL_AGGREGATE);
  std::unique_ptr<WbsTemplate> loaded;
  {
    DlRootScope scope(root);
    dlParse(configText, QoSymbol(kHandlerType));
    loaded = loadedTemplate(root.atom(), fileRoot);
  }
  if (loaded == nullptr) {
    qoErr << "Failed to configure template for " << kHandlerType << "\n";
    return false;
  }
  mTemplate = std::move(loaded);
  return true;
}

bool ErrorHandler::handle(WbsTransaction* tx) {
  WbsHttpResponse& response = *tx->response();
  if (response.status == 200) {
    return true;
  }
  QoCbuf page;
  renderPage(*tx->request(), response, page);
  response.setContentType("text/html");
  // The page text and its terminating NUL: page answers carry it.
  response.content.assign(page.buffer(), static_cast<i32>(page.cursor() + 1));
  return true;
}

void ErrorHandler::renderPage(const WbsHttpRequest& request, WbsHttpResponse& response, QoCbuf& text) {
  WbsTemplatePage page(*mTemplate, wbsPageRequestOf(request));
  const char* message = wbsErrorDefaultMessage(request.method, response.status);
  setEscaped(*page, wbsErrStatusVariable, wbsStatusText(response.status));
  setEscaped(*page, wbsErrMsgVariable, message);
  QoCbuf url;
  url << UrlRef(request.effectiveHost(), request.effectivePort(), request.effectivePath());
  setEscaped(*page, wbsErrUrlVariable, url.buffer());
  if (hasStatusSection(response.status)) {
    QoSymbol section = statusSectionName(response.status);
    if (page->macros().find(section) != nullptr) {
      page->setLiteral(wbsErrMsgVariable, "");
      page->expand(wbsErrMsgVariable, section);
    }
  }
  if (response.errorMessage.isSet()) {
    setEscaped(*page, wbsErrMsgVariable, response.errorMessage.text());
  }
  page->expandEntry(text, wbsErrPageVariable);
}
