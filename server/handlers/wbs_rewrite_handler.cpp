#include "server/handlers/wbs_rewrite_handler.h"

#include <cstdlib>
#include <cstring>

#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "server/text/wbs_html_escape.h"
#include "server/text/wbs_http_status.h"
#include "server/wbs_default_template.h"
#include "server/wbs_http_request.h"
#include "server/wbs_http_response.h"
#include "server/wbs_transaction.h"

namespace {

constexpr const char* kHandlerType = "Std-Rewrite";
constexpr u32 kDefaultPort = 80;
// A rule array gives the expression, the flag words and up to two templates.
constexpr u32 kRuleStrings = 4;

bool isUnreserved(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Percent-encodes length bytes of text, keeping the unreserved bytes and those in keep.
void encodeKeeping(QoStream& out, const char* text, u32 length, const char* keep) {
  static const char kHex[] = "0123456789ABCDEF";
  for (u32 i = 0; i < length; ++i) {
    u8 c = static_cast<u8>(text[i]);
    if (isUnreserved(c) || (c != 0 && std::strchr(keep, c) != nullptr)) {
      out << static_cast<char>(c);
    } else {
      out << '%' << kHex[c >> 4] << kHex[c & 0xF];
    }
  }
}

// A path of a location: its separators and the query a template may hold stay.
void encodeLocationPath(QoStream& out, const char* text, u32 length) {
  encodeKeeping(out, text, length, "/?&=");
}

// The request's query string is still encoded as the client sent it: its escapes stay.
void encodeLocationQuery(QoStream& out, const QoCbuf& query) {
  encodeKeeping(out, query.buffer(), query.cursor(), "/?&=%+");
}

void queryStringOf(const WbsHttpRequest& request, QoCbuf& out) {
  u32 length = 0;
  if (request.queryString(nullptr, &length)) {
    return;
  }
  out.reserve(length);
  if (request.queryString(out.buffer(), &length)) {
    out.setLength(length);
  }
}

// The location's path: the new path, else the request's; with a host it must begin with
// '/' (else it would run on in the host name), without one a run of leading slashes is
// one slash, since "//name" would name another server.
void writeLocationPath(QoCbuf& location, const char* path, u32 length, bool afterHost) {
  if (afterHost && (length == 0 || path[0] != '/')) {
    location << '/';
  }
  while (!afterHost && length > 1 && path[0] == '/' && path[1] == '/') {
    ++path;
    --length;
  }
  encodeLocationPath(location, path, length);
}

void setEscaped(QouMacroGen& page, QoSymbol name, const char* text) {
  QoCbuf escaped;
  wbsHtmlEscape(escaped, text);
  page.setLiteral(name, escaped);
}

const char* stringElement(DlArray* array, u32 index) {
  DlAtom element = array->get(index);
  return !element.isNull() && element.type() == DL_STRING ? element.symbolValue().text() : nullptr;
}

// The new host before its first ':'; the port after it, when it names one.
void splitHost(const QoCbuf& newHost, u32 requestPort, RewriteTarget& target) {
  const char* text = newHost.buffer();
  const char* colon = std::strchr(text, ':');
  u32 nameLength = colon == nullptr ? newHost.cursor() : static_cast<u32>(colon - text);
  target.host.write(text, nameLength);
  target.port = requestPort;
  if (colon != nullptr) {
    // RewriteRule lets only a port of 1 to 65535 through.
    target.port = static_cast<u32>(std::strtoul(colon + 1, nullptr, 10));
    target.hostNamesPort = true;
  }
}

}  // namespace

void wbsRewriteTargetOf(const WbsHttpRequest& request, const RewriteOutcome& outcome, RewriteTarget& target) {
  if (outcome.hasHost) {
    target.hasHost = true;
    splitHost(outcome.newHost, request.effectivePort(), target);
    target.location << "http://" << target.host.buffer();
    if (target.port != kDefaultPort) {
      target.location << ":" << target.port;
    }
  }
  if (outcome.hasPath) {
    target.hasPath = true;
    target.path.write(outcome.newPath.buffer(), outcome.newPath.cursor());
    target.rewritePath.write(outcome.newPath.buffer(), outcome.newPath.cursor());
    writeLocationPath(target.location, outcome.newPath.buffer(), outcome.newPath.cursor(), outcome.hasHost);
  } else {
    const char* path = request.effectivePath() == nullptr ? "" : request.effectivePath();
    writeLocationPath(target.location, path, static_cast<u32>(std::strlen(path)), true);
  }
  if (outcome.stripArgs) {
    return;
  }
  QoCbuf query;
  queryStringOf(request, query);
  if (target.hasPath) {
    target.path.write(query.buffer(), query.cursor());
  }
  encodeLocationQuery(target.location, query);
}

void RewriteHandler::rewriteInPlace(WbsHttpRequest& request, const RewriteTarget& target) {
  if (target.hasHost) {
    request.rewriteHost.assign(target.host.buffer(), static_cast<i32>(target.host.cursor()));
  }
  // A port the new host names counts even when it is 80: the request may have come on
  // another one.
  if (target.hostNamesPort) {
    request.rewritePort = target.port;
  }
  if (target.hasPath) {
    request.rewritePath.assign(target.rewritePath.buffer(), static_cast<i32>(target.rewritePath.cursor()));
  }
}

RewriteHandler::RewriteHandler() : mTemplate(kHandlerType) { qoMutexAddRef(); }

RewriteHandler::~RewriteHandler() {
  mRules.clear();
  qoMutexRelease();
}

bool RewriteHandler::configure(const char* configText, const char* fileRoot) {
  DlOwnedAtom root(DL_AGGREGATE);
  DlRootScope scope(root);
  dlParse(configText, QoSymbol(kHandlerType));
  if (!mTemplate.configure(root.atom(), fileRoot, wbsDefaultTemplateText)) {
    qoErr << "Failed to configure template for " << kHandlerType << "\n";
    return false;
  }
  DlAtom ruleList = dlFind(root.atom(), "rule");
  if (ruleList.isNull() || ruleList.type() != DL_ARRAY) {
    qoErr << "failed to initialize " << kHandlerType << ". No rewrite rules given.\n";
    return false;
  }
  addRules(ruleList);
  return true;
}

void RewriteHandler::addRules(DlAtom ruleList) {
  DlArray* list = ruleList.array();
  for (u32 i = 0; i < list->length(); ++i) {
    DlAtom element = list->get(i);
    if (element.isNull()) {
      continue;
    }
    if (element.type() == DL_STRING) {
      // A list of strings is itself the one rule.
      addRule(ruleList);
      return;
    }
    if (element.type() == DL_ARRAY) {
      addRule(element);
    }
  }
}

void RewriteHandler::addRule(DlAtom ruleArray) {
  DlArray* strings = ruleArray.array();
  const char* parts[kRuleStrings];
  for (u32 i = 0; i < kRuleStrings; ++i) {
    parts[i] = stringElement(strings, i);
  }
  auto rule = std::make_unique<RewriteRule>(parts[0], parts[1], parts[2], parts[3]);
  if (!rule->isUsable()) {
    qoErr << "Invalid rewrite rule: " << *rule << "\n";
    return;
  }
  mRules.push_back(std::move(rule));
}

bool RewriteHandler::handle(WbsTransaction* tx) {
  WbsHttpRequest& request = *tx->request();
  QoCbuf hostText;
  hostText << request.effectiveHost();
  if (request.effectivePort() != kDefaultPort) {
    hostText << ":" << request.effectivePort();
  }
  const char* pathText = request.effectivePath() == nullptr ? "" : request.effectivePath();
  RewriteOutcome outcome;
  for (u32 i = 0; i < mRules.count(); ++i) {
    const RewriteRule& rule = *mRules[i];
    if (!rule.takesPart(outcome.status)) {
      continue;
    }
    const char* host = outcome.hasHost ? outcome.newHost.buffer() : hostText.buffer();
    const char* path = outcome.hasPath ? outcome.newPath.buffer() : pathText;
    if (!rule.apply(host, path, outcome)) {
      continue;
    }
    if (rule.rewritesInPlace()) {
      RewriteTarget target;
      wbsRewriteTargetOf(request, outcome, target);
      rewriteInPlace(request, target);
      return false;
    }
  }
  if (outcome.status == 0) {
    return false;
  }
  RewriteTarget target;
  wbsRewriteTargetOf(request, outcome, target);
  redirectPage(request, target, outcome.status, *tx->response());
  return true;
}

void RewriteHandler::redirectPage(const WbsHttpRequest& request, const RewriteTarget& target, u32 status,
                                  WbsHttpResponse& response) {
  QoCbuf text;
  {
    WbsTemplatePage page(mTemplate, wbsPageRequestOf(request));
    if (target.hasHost) {
      setEscaped(*page, wbsRedirectHostVariable, target.host.buffer());
      if (target.port != kDefaultPort) {
        page->setVariable(wbsRedirectPortVariable, target.port);
      }
    }
    if (target.hasPath) {
      setEscaped(*page, wbsRedirectPathVariable, target.path.buffer());
      setEscaped(*page, wbsRewritePathVariable, target.rewritePath.buffer());
    }
    setEscaped(*page, wbsRedirectLocationVariable, target.location.buffer());
    page->setLiteral(wbsRedirectStatusVariable, wbsStatusText(status));
    QoCbuf link;
    link << "<a href=\"";
    wbsHtmlEscape(link, target.location.buffer());
    link << "\">";
    wbsHtmlEscape(link, target.location.buffer());
    link << "</a>";
    page->setLiteral(wbsRedirectLinkVariable, link);
    page->expandEntry(text, wbsRedirectPageVariable);
  }
  response.status = status;
  response.setContentType("text/html");
  if (status != 200) {
    response.location.assign(target.location.buffer(), static_cast<i32>(target.location.cursor()));
  }
  // The page text and its terminating NUL: page answers carry it.
  response.content.assign(text.buffer(), static_cast<i32>(text.cursor() + 1));
}
