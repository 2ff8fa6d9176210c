// RewriteHandler: the standard handler "Std-Rewrite". Its rules (wbs_rewrite_rule.h)
// either answer a request with a redirect (301, 302, 303, 307, or 200 with the page and
// no Location header) or rewrite its host, port and path in place and pass it on, so
// that the rest of the chain, or the host that serves the new name, answers it.
//
//   config {
//     rule = [["/old/(.*)", "302-redirect", "/new/$$1"],
//             ["(alpha)(:[0-9]+)?", "host rewrite", "beta$$2"]];
//   }
//
// "rule" holds one rule (an array of strings: expression, flag words, first template,
// second template) or an array of them; "templateFile" replaces the built-in redirect
// page (the REDIRECT_PAGE section).
//
// The rules see the request's decoded host and path, so their results are outside text:
// the Location is percent-encoded (the path keeps '/', '?', '&' and '='; leading slashes
// of a location without a host fold into one, so that it cannot name another server),
// every page variable is HTML-escaped and set as a literal value, and a new host must
// be a plain host name (RewriteRule).
//
// Threads: configure once on the main thread; handle from any number of workers (the
// rules are only read; each answer takes its own page instance).
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_types.h"
#include "server/handlers/wbs_rewrite_rule.h"
#include "server/wbs_request_handler.h"
#include "server/wbs_template.h"

class WbsHttpRequest;
class WbsHttpResponse;

// Where the rules of one request lead: the values behind the REDIRECT_* variables, as
// plain (decoded) text.
struct RewriteTarget {
  bool hasHost = false;
  // REDIRECT_HOST: the new host without its port.
  QoCbuf host;
  // The port of the location: the new host's own when it names one, else the request's.
  u32 port = 0;
  bool hostNamesPort = false;
  bool hasPath = false;
  // REDIRECT_PATH: the new path with the query string unless stripped.
  QoCbuf path;
  // REWRITE_PATH: the new path alone.
  QoCbuf rewritePath;
  // REDIRECT_LOCATION, percent-encoded: ready for a header or (HTML-escaped) a page.
  QoCbuf location;
};

// The target of outcome for request.
void wbsRewriteTargetOf(const WbsHttpRequest& request, const RewriteOutcome& outcome, RewriteTarget& target);

class RewriteHandler : public WbsRequestHandler {
 public:
  RewriteHandler();
  ~RewriteHandler() override;
  RewriteHandler(const RewriteHandler&) = delete;
  RewriteHandler& operator=(const RewriteHandler&) = delete;

  // Loads the template and the rules. False after "Failed to configure template for
  // Std-Rewrite" or "failed to initialize Std-Rewrite. No rewrite rules given." on
  // qoErr. A rule that does not compile or has no template is dropped with
  // "Invalid rewrite rule: " and its dump.
  bool configure(const char* configText, const char* fileRoot) override;
  // True after a redirect answer; false when no rule matched or after a rewrite in place.
  bool handle(WbsTransaction* tx) override;

  u32 ruleCount() const { return mRules.count(); }
  const RewriteRule& rule(u32 index) const { return *mRules[index]; }

 private:
  void addRules(DlAtom ruleList);
  void addRule(DlAtom ruleArray);
  void redirectPage(const WbsHttpRequest& request, const RewriteTarget& target, u32 status,
                    WbsHttpResponse& response);
  // Writes the new host, port and path into the request's rewrite fields.
  static void rewriteInPlace(WbsHttpRequest& request, const RewriteTarget& target);

  QoOwnedVector<RewriteRule> mRules;
  WbsTemplate mTemplate;
};
