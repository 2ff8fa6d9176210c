// WbsTemplate: a named page template of the web server. It is a template generator
// (qou_macro_gen.h) loaded once from ".tpl" files or a built-in text, plus a pool of page
// instances, so that several workers can render pages from one template at once.
//
// A handler renders a page in three steps: acquire an instance (a copy that shares the
// template's macros and has the request's REQ_HOST, REQ_PATH and REQ_PORT set), fill its
// variables and expand a page macro, and give the instance back. WbsTemplatePage pairs
// the first and the last:
//
//   WbsTemplate errors("Std-Error");
//   if (!errors.configure(config, baseDirectory, wbsDefaultTemplateText)) ...  // on qoErr
//   ...
//   WbsTemplatePage page(errors, request);          // on a worker
//   page->setLiteral(wbsErrMsgVariable, escapedMessage);
//   page->expandEntry(body, wbsErrPageVariable);
//
// REQ_HOST and REQ_PATH come from the client: they hold the request's text HTML-escaped
// (wbs_html_escape.h) and as literal values, which no later pass scans, so neither markup
// nor a "$$(NAME)" of a client reaches a page as such. Handlers treat every other value
// from outside the same way.
//
// Threads: configure runs once, before the server serves; acquire and release are safe
// from any number of workers (the pool is guarded by a mutex named after the template);
// an instance belongs to one request between the two. The template's own generator is
// only read while instances exist.
#pragma once

#include <memory>
#include <vector>

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qou_macro_gen.h"

// The variable names of the page templates, interned at static initialisation, by their
// users: every instance (set by acquire), the error, rewrite and status handlers.
#define WBS_PAGE_VARIABLES(X)                                                  \
  X(wbsReqHostVariable, "REQ_HOST")                                            \
  X(wbsReqPathVariable, "REQ_PATH")                                            \
  X(wbsReqPortVariable, "REQ_PORT")                                            \
  X(wbsErrPageVariable, "ERR_PAGE")                                            \
  X(wbsErrStatusVariable, "ERR_STATUS")                                        \
  X(wbsErrMsgVariable, "ERR_MSG")                                              \
  X(wbsErrUrlVariable, "ERR_URL")                                              \
  X(wbsRedirectPageVariable, "REDIRECT_PAGE")                                  \
  X(wbsRedirectStatusVariable, "REDIRECT_STATUS")                              \
  X(wbsRedirectLinkVariable, "REDIRECT_LINK")                                  \
  X(wbsRedirectUrlVariable, "REDIRECT_URL")                                    \
  X(wbsRedirectLocationVariable, "REDIRECT_LOCATION")                          \
  X(wbsRedirectHostVariable, "REDIRECT_HOST")                                  \
  X(wbsRedirectPortVariable, "REDIRECT_PORT")                                  \
  X(wbsRedirectPathVariable, "REDIRECT_PATH")                                  \
  X(wbsRewritePathVariable, "REWRITE_PATH")                                    \
  X(wbsStatusPageVariable, "STATUS_PAGE")                                      \
  X(wbsStatusBodyVariable, "STATUS_BODY")                                      \
  X(wbsStatusPageTitleVariable, "STATUS_PAGE_TITLE")                           \
  X(wbsStatusSiteTitleVariable, "STATUS_SITE_TITLE")                           \
  X(wbsStatusIntroSectionVariable, "STATUS_INTRO_SECTION")                     \
  X(wbsStatusIntroMessageVariable, "STATUS_INTRO_MESSAGE")                     \
  X(wbsStatusSiteHomeLinkVariable, "STATUS_SITE_HOME_LINK")                    \
  X(wbsStatusSiteTitleLinkVariable, "STATUS_SITE_TITLE_LINK")                  \
  X(wbsStatusSectionContentVariable, "STATUS_SECTION_CONTENT")                 \
  X(wbsStatusBodySectionsVariable, "STATUS_BODY_SECTIONS")                     \
  X(wbsStatusBodySectionVariable, "STATUS_BODY_SECTION")                       \
  X(wbsStatusHomePageVariable, "STATUS_HOME_PAGE")                             \
  X(wbsStatusAccessLogSelectRecordVariable, "STATUS_ACCESS_LOG_SELECT_RECORD") \
  X(wbsStatusAccessLogSelectColumnVariable, "STATUS_ACCESS_LOG_SELECT_COLUMN")

#define WBS_DECLARE_PAGE_VARIABLE(object, name) extern const QoSymbol object;
WBS_PAGE_VARIABLES(WBS_DECLARE_PAGE_VARIABLE)
#undef WBS_DECLARE_PAGE_VARIABLE

// What a page instance takes from its request: the effective host, path and port (the
// rewrite handler's values where it set them, WbsHttpRequest's effectiveHost,
// effectivePath and effectivePort). A null text counts as empty.
class WbsHttpRequest;

struct WbsPageRequest {
  const char* host = nullptr;
  const char* path = nullptr;
  u32 port = 0;
};

// The page values of an HTTP request: its effective host, path and port.
WbsPageRequest wbsPageRequestOf(const WbsHttpRequest& request);

class WbsTemplate : public QouMacroGen {
 public:
  // An empty generator and pool; name (copied) also names the pool's mutex.
  explicit WbsTemplate(const char* name);
  ~WbsTemplate();
  WbsTemplate(const WbsTemplate&) = delete;
  WbsTemplate& operator=(const WbsTemplate&) = delete;

  // Loads the template: every file that config's "templateFile" names (a string, or an
  // array of strings) read through baseDirectory (archive-aware) in the order given,
  // later sections replacing earlier ones; without files, defaultText with the source
  // "default". False after "Failed to read template file: name",
  // "Failed to configure the template object from file: name" or
  // "Failed to configure the template object from default" on qoErr (files loaded
  // before a failure stay loaded); false without a line when there is neither a file
  // nor a default text.
  bool configure(DlAtom config, const char* baseDirectory, const char* defaultText);

  // A page instance with REQ_HOST, REQ_PATH and REQ_PORT set for request; the caller
  // gives it back with release.
  std::unique_ptr<QouMacroGen> acquire(const WbsPageRequest& request);
  // Empties the instance's variables (the names stay) and keeps it for the next acquire.
  void release(std::unique_ptr<QouMacroGen> instance);

  QoSymbol name() const { return mName; }
  // The instances waiting in the pool.
  u32 pooledCount();

 private:
  bool loadFile(QoCbuf& text, const char* source);

  QoSymbol mName;
  QoMutex mMutex;
  std::vector<std::unique_ptr<QouMacroGen>> mPool;
};

// An instance of a template for one request, given back when the scope ends.
class WbsTemplatePage {
 public:
  WbsTemplatePage(WbsTemplate& pageTemplate, const WbsPageRequest& request)
      : mTemplate(pageTemplate), mInstance(pageTemplate.acquire(request)) {}
  ~WbsTemplatePage() { mTemplate.release(std::move(mInstance)); }
  WbsTemplatePage(const WbsTemplatePage&) = delete;
  WbsTemplatePage& operator=(const WbsTemplatePage&) = delete;

  QouMacroGen* operator->() const { return mInstance.get(); }
  QouMacroGen& operator*() const { return *mInstance; }

 private:
  WbsTemplate& mTemplate;
  std::unique_ptr<QouMacroGen> mInstance;
};
