#include "server/wbs_template.h"

#include <utility>

#include "libs/datalang/dl_getters.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_vector.h"
#include "server/text/wbs_html_escape.h"
#include "server/wbs_http_request.h"

#define WBS_DEFINE_PAGE_VARIABLE(object, name) const QoSymbol object(name);
WBS_PAGE_VARIABLES(WBS_DEFINE_PAGE_VARIABLE)
#undef WBS_DEFINE_PAGE_VARIABLE

namespace {

// The pool starts with room for as many instances as requests are usually served at once.
constexpr size_t kInitialPoolCapacity = 16;

// The request's text, escaped for a page, as a literal value of the instance.
void setEscapedLiteral(QouMacroGen& instance, QoSymbol name, const char* text) {
  QoCbuf escaped;
  wbsHtmlEscape(escaped, text);
  instance.setLiteral(name, escaped);
}

}  // namespace

WbsTemplate::WbsTemplate(const char* name) : mName(name), mMutex(mName.text()) {
  mPool.reserve(kInitialPoolCapacity);
}

WbsTemplate::~WbsTemplate() = default;

bool WbsTemplate::configure(DlAtom config, const char* baseDirectory, const char* defaultText) {
  QoVector<const char*> files;
  dlGetStringList(config, "templateFile", files);
  if (files.empty()) {
    if (defaultText == nullptr) {
      return false;
    }
    QoCbuf text(defaultText);
    if (!loadFile(text, "default")) {
      qoErr << "Failed to configure the template object from default\n";
      return false;
    }
    return true;
  }
  QofPath base(baseDirectory, QOF_ARCHIVE_AWARE);
  for (const char* file : files) {
    QoCbuf text;
    if (!base.readFile(text, QofPath(file))) {
      qoErr << "Failed to read template file: " << file << "\n";
      return false;
    }
    if (!loadFile(text, file)) {
      qoErr << "Failed to configure the template object from file: " << file << "\n";
      return false;
    }
  }
  return true;
}

// A malformed section tag leaves its reason in the sections for the caller to report;
// a bad reference has already been reported by the generator.
bool WbsTemplate::loadFile(QoCbuf& text, const char* source) {
  if (loadTemplate(text, QoSymbol(source))) {
    return true;
  }
  if (macros().errorText() != nullptr) {
    qoErr << source << ":" << macros().errorLine() << ": " << macros().errorText() << "\n";
  }
  return false;
}

WbsPageRequest wbsPageRequestOf(const WbsHttpRequest& request) {
  return WbsPageRequest{request.effectiveHost(), request.effectivePath(), request.effectivePort()};
}

std::unique_ptr<QouMacroGen> WbsTemplate::acquire(const WbsPageRequest& request) {
  std::unique_ptr<QouMacroGen> instance;
  {
    QoLockScope scope(mMutex);
    if (!mPool.empty()) {
      instance = std::move(mPool.back());
      mPool.pop_back();
    }
  }
  // A copy only reads the template, which nobody changes while the server serves, so
  // new instances are made outside the lock.
  if (instance == nullptr) {
    instance = std::make_unique<QouMacroGen>(static_cast<const QouMacroGen&>(*this));
  }
  setEscapedLiteral(*instance, wbsReqHostVariable, request.host);
  setEscapedLiteral(*instance, wbsReqPathVariable, request.path);
  QoCbuf port;
  port << request.port;
  instance->setLiteral(wbsReqPortVariable, port);
  return instance;
}

void WbsTemplate::release(std::unique_ptr<QouMacroGen> instance) {
  if (instance == nullptr) {
    return;
  }
  instance->clearVariables();
  QoLockScope scope(mMutex);
  mPool.push_back(std::move(instance));
}

u32 WbsTemplate::pooledCount() {
  QoLockScope scope(mMutex);
  return static_cast<u32>(mPool.size());
}
