#include "server/handlers/wbs_status_handler.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tokenizer.h"
#include "libs/runtime/qo_vector.h"
#include "libs/runtime/qou_escape.h"
#include "server/text/wbs_html_escape.h"
#include "server/text/wbs_ipv4.h"
#include "server/text/wbs_link.h"
#include "server/wbs_default_template.h"
#include "server/wbs_handler_filter.h"
#include "server/wbs_http_request.h"
#include "server/wbs_http_response.h"
#include "server/wbs_perf.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

namespace {

constexpr const char* kHandlerType = "Std-Status";
constexpr const char* kDefaultAllowedClient = "^127\\.";
constexpr const char* kNoServer = "Status handler has no server.";
// The sampler looks at its stop flag this often, so that the destructor never waits a
// whole sampling interval.
constexpr u32 kStopPollMicroseconds = 50000;

enum class PageKind { Index, Config, Memory, Symbols, Spawn, AccessLog, SystemLog, Performance };

// The nine fields of an access-log line, in their order.
constexpr u32 kLogFields = 9;
const char* const kFieldLabels[kLogFields] = {
    "pDate:     ", "pIp:       ", "pHost:     ", "pMethod:   ", "pResponse: ",
    "pHandler:  ", "pPath:     ", "pAgent:    ", "pReferrer: "};
// The path, the agent and the referrer are written quoted, with backslash escapes when
// their text holds a double quote.
constexpr u32 kFirstQuotedField = 6;

bool isOn(const WbsHttpRequest& request, const char* name) {
  const char* value = request.argValue(name);
  return value != nullptr && std::strcmp(value, "true") == 0;
}

// An argument given empty (a form's blank field) filters nothing.
const char* givenArg(const WbsHttpRequest& request, const char* name) {
  const char* value = request.argValue(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool anyFound(const QoOwnedVector<QoRegex>& patterns, const char* text) {
  for (u32 i = 0; i < patterns.count(); ++i) {
    QoRegexMatch match;
    if (patterns[i]->search(text, match)) {
      return true;
    }
  }
  return false;
}

void writePre(QoStream& out, const QoCbuf& text) {
  out << "<pre>";
  wbsHtmlEscape(out, text.buffer());
  out << "</pre>";
}

// Cuts text in place into lines at carriage returns and line feeds outside double
// quotes (a backslash inside quotes takes the next character along); empty lines drop.
void cutLines(char* text, QoVector<char*>& lines) {
  bool quoted = false;
  char* start = text;
  for (char* c = text; *c != '\0'; ++c) {
    if (quoted && *c == '\\' && c[1] != '\0') {
      ++c;
    } else if (*c == '"') {
      quoted = !quoted;
    } else if (!quoted && (*c == '\r' || *c == '\n')) {
      *c = '\0';
      if (*start != '\0') {
        lines.push_back(start);
      }
      start = c + 1;
    }
  }
  if (*start != '\0') {
    lines.push_back(start);
  }
}

}  // namespace

struct StatusHandler::Page {
  const char* path;
  const char* titleSuffix;
  const char* label;
  PageKind kind;
};

// One access-log line cut into its fields (pointers into the tokenizer's text).
struct StatusHandler::LogEntry {
  bool parse(const char* line) {
    tokens << line;
    for (u32 i = 0; i < kLogFields; ++i) {
      const char* field = tokens.nextUntil(',', "\"");
      if (field == nullptr) {
        return false;
      }
      fields[i] = const_cast<char*>(field);
      found = i + 1;
      // A quoted text with a double quote was written with backslash escapes; one
      // without was written as it stands, its backslashes single.
      if (i >= kFirstQuotedField && std::strstr(field, "\\\"") != nullptr) {
        qouUnescape(fields[i]);
      }
    }
    return true;
  }

  void report(const char* line) const {
    qoErr << "Malformed log entry: \"" << line << "\"\n" << qoIndent();
    for (u32 i = 0; i < kLogFields; ++i) {
      qoErr << kFieldLabels[i] << (i < found ? fields[i] : "") << "\n";
    }
    qoErr << qoUnindent();
  }

  const char* ip() const { return fields[1]; }
  const char* method() const { return fields[3]; }
  u32 code() const { return static_cast<u32>(std::strtoul(fields[4], nullptr, 10)); }
  const char* path() const { return fields[6]; }
  const char* agent() const { return fields[7]; }
  const char* referrer() const { return fields[8]; }

  QoTokenizer tokens;
  char* fields[kLogFields] = {};
  u32 found = 0;
};

namespace {

const StatusHandler::Page kPages[] = {
    {"/", ": Index", nullptr, PageKind::Index},
    {"/config", ": Config", "Config", PageKind::Config},
    {"/memory", ": Memory", "Memory", PageKind::Memory},
    {"/symbols", ": Symbols", "Symbols", PageKind::Symbols},
    {"/spawn", ": Spawn", "Spawn", PageKind::Spawn},
    {"/access_log", ": Access Log", "Access Log", PageKind::AccessLog},
    {"/system_log", ": System Log", "System Log", PageKind::SystemLog},
    {"/performance", ": Performance", "Performance", PageKind::Performance},
};

const StatusHandler::Page* findPage(const char* path) {
  if (path == nullptr) {
    return nullptr;
  }
  for (const StatusHandler::Page& page : kPages) {
    if (std::strcmp(page.path, path) == 0) {
      return &page;
    }
  }
  return nullptr;
}

// A code filter of "N0x" covers N00 to N99; any other text is one code.
bool codeMatches(const char* filter, u32 code) {
  for (const char* range : {"20x", "30x", "40x", "50x"}) {
    if (std::strcmp(filter, range) == 0) {
      u32 low = static_cast<u32>(range[0] - '0') * 100;
      return code >= low && code < low + 100;
    }
  }
  return static_cast<u32>(std::strtoul(filter, nullptr, 10)) == code;
}

void writeFilterLine(QoStream& out, const StatusLogFilter& filter) {
  out << "<p>";
  if (filter.noBots)
    out << "No Bots, ";
  if (filter.noBoring)
    out << "No Boring, ";
  if (filter.noSelf)
    out << "No Self, ";
  if (filter.botsOnly)
    out << "Bots Only, ";
  if (filter.hasReferrer)
    out << "Has Referrer, ";
  if (filter.responseCode != nullptr) {
    out << "Reponse code ";
    wbsHtmlEscape(out, filter.responseCode);
    out << ", ";
  }
  if (filter.method != nullptr) {
    out << "Method ";
    wbsHtmlEscape(out, filter.method);
    out << ", ";
  }
  out << "</p>\n";
}

void writeRow(QoStream& out, const char* const* fields) {
  out << "<tr>\n";
  for (u32 i = 0; i < kLogFields; ++i) {
    out << "<td>";
    wbsHtmlEscape(out, fields[i]);
    out << "</td>\n";
  }
  out << "</tr>\n";
}

}  // namespace

StatusLogFilter wbsStatusLogFilterOf(const WbsHttpRequest& request) {
  StatusLogFilter filter;
  filter.noBots = isOn(request, "noBots");
  filter.botsOnly = isOn(request, "botsOnly");
  filter.noBoring = isOn(request, "noBoring");
  filter.noSelf = isOn(request, "noSelf");
  filter.hasReferrer = isOn(request, "hasReferrer");
  filter.responseCode = givenArg(request, "responseCode");
  filter.method = givenArg(request, "method");
  return filter;
}

StatusHandler::StatusHandler() : mTemplate(kHandlerType) {
  qoMutexAddRef();
  mAllowedClients.push_back(std::make_unique<QoRegex>(kDefaultAllowedClient));
  if (!mSampler.start(&StatusHandler::samplerMain, this)) {
    qoErr << "Std-Status: could not start the sampler thread\n";
  }
}

StatusHandler::~StatusHandler() {
  {
    QoLockScope scope(mLock);
    mStop = true;
  }
  if (mSampler.isValid()) {
    mSampler.join();
  }
  freeHistory();
  qoMutexRelease();
}

void StatusHandler::freeHistory() {
  char* line = nullptr;
  while (mHistory.pop(line)) {
    qoMemFree(line);
  }
}

bool StatusHandler::configure(const char* configText, const char* fileRoot) {
  DlOwnedAtom root(DL_AGGREGATE);
  DlRootScope scope(root);
  dlParse(configText, QoSymbol(kHandlerType));
  if (!mTemplate.configure(root.atom(), fileRoot, wbsDefaultTemplateText)) {
    qoErr << "Failed to configure template for " << kHandlerType << "\n";
    return false;
  }
  if (!dlFind(root.atom(), "allowedClients").isNull()) {
    mAllowedClients.clear();
    wbsReadRegexList(root.atom(), "allowedClients", mAllowedClients);
  }
  wbsReadRegexList(root.atom(), "selfIPs", mSelfIPs);
  wbsReadRegexList(root.atom(), "bots", mBots);
  wbsReadRegexList(root.atom(), "boring", mBoring);
  return true;
}

void StatusHandler::setServer(WbsWebServer* server) {
  QoLockScope scope(mLock);
  mServer = server;
}

bool StatusHandler::allowsClient(const char* address) const { return anyFound(mAllowedClients, address); }

bool StatusHandler::handle(WbsTransaction* tx) {
  WbsHttpRequest& request = *tx->request();
  WbsHttpResponse& response = *tx->response();
  if (response.status != 0) {
    return false;
  }
  const Page* page = findPage(request.effectivePath());
  if (page == nullptr) {
    return false;
  }
  QoCbuf address;
  address << WbsIPv4{request.remoteAddr};
  if (!allowsClient(address.buffer())) {
    return false;
  }
  QoCbuf text;
  buildPage(*page, request, text);
  response.status = 200;
  response.setContentType("text/html");
  // The page text and its terminating NUL: page answers carry it.
  response.content.assign(text.buffer(), static_cast<i32>(text.cursor() + 1));
  return true;
}

void StatusHandler::buildPage(const Page& page, const WbsHttpRequest& request, QoCbuf& text) {
  const char* host = request.effectiveHost() == nullptr ? "" : request.effectiveHost();
  u32 port = request.effectivePort();
  WbsTemplatePage instance(mTemplate, wbsPageRequestOf(request));
  QoCbuf home;
  home << UrlRef(host, port, "");
  QoCbuf escapedHome;
  wbsHtmlEscape(escapedHome, home.buffer());
  instance->setLiteral(wbsStatusSiteHomeLinkVariable, escapedHome);
  instance->setVariable(wbsStatusPageTitleVariable, page.titleSuffix);

  QoCbuf bar;
  bar << "<div class=\"statusLinkBody group\"><ul class=\"statusLinkList\">\n";
  for (const Page& linked : kPages) {
    if (linked.label != nullptr) {
      bar << "<li>" << WbsLink(host, port, linked.path, linked.label) << "</li>\n";
    }
  }
  bar << "</ul></div>";
  instance->setLiteral(wbsStatusIntroMessageVariable, bar);
  instance->expand(wbsStatusBodySectionsVariable, wbsStatusIntroSectionVariable);

  if (page.kind == PageKind::AccessLog) {
    for (QoSymbol form : {wbsStatusAccessLogSelectRecordVariable, wbsStatusAccessLogSelectColumnVariable}) {
      QoCbuf formText;
      formText << instance->expandToText(form);
      instance->setVariable(wbsStatusIntroMessageVariable, formText);
      instance->expand(wbsStatusBodySectionsVariable, wbsStatusIntroSectionVariable);
    }
  }
  if (page.kind != PageKind::Index) {
    QoCbuf content;
    writeContent(page, request, content);
    instance->setLiteral(wbsStatusSectionContentVariable, content);
    instance->expand(wbsStatusBodySectionsVariable, wbsStatusBodySectionVariable);
  }
  instance->expand(wbsStatusBodyVariable, wbsStatusHomePageVariable);
  instance->expandEntry(text, wbsStatusPageVariable);
}

void StatusHandler::writeContent(const Page& page, const WbsHttpRequest& request, QoStream& out) {
  QoCbuf dump;
  switch (page.kind) {
    case PageKind::Config: {
      QoLockScope scope(mLock);
      if (mServer == nullptr) {
        out << kNoServer;
        return;
      }
      dump << *mServer;
      writePre(out, dump);
      return;
    }
    case PageKind::Memory:
      qoMemDumpStats(dump);
      writePre(out, dump);
      return;
    case PageKind::Symbols:
      dump << *qoSymbolTablePtr;
      writePre(out, dump);
      return;
    case PageKind::Spawn:
      writeHistory(out);
      return;
    case PageKind::AccessLog:
      writeAccessLogPage(request, out);
      return;
    case PageKind::SystemLog:
      writeSystemLogPage(out);
      return;
    case PageKind::Performance:
      if (mServer == nullptr) {
        out << kNoServer;
        return;
      }
      dump << mServer->perf();
      writePre(out, dump);
      return;
    case PageKind::Index:
      return;
  }
}

void StatusHandler::writeAccessLogPage(const WbsHttpRequest& request, QoStream& out) {
  if (mServer == nullptr) {
    out << kNoServer;
    return;
  }
  QoSymbol name = mServer->accessLogName();
  if (name.isEmpty()) {
    out << "Access log not configured.";
    return;
  }
  out << "Access log: ";
  wbsHtmlEscape(out, name.text());
  out << "<br/>";
  QofPath file(name.text());
  QoCbuf text;
  if (!file.readFile(text, qofEmptyPath, -kAccessLogWindow)) {
    out << "Failed to read access log: ";
    wbsHtmlEscape(out, file.errorText());
    out << "<br/>";
    return;
  }
  writeAccessLog(out, text.buffer(), wbsStatusLogFilterOf(request));
}

void StatusHandler::writeAccessLog(QoStream& out, char* text, const StatusLogFilter& filter) const {
  writeFilterLine(out, filter);
  out << "<table>\n" << qoIndent();
  QoVector<char*> lines;
  cutLines(text, lines);
  u32 shown = 0;
  // The first line is usually cut by the window: it is dropped unread.
  for (u32 i = lines.count(); i > 1 && shown < kMaxLogRows; --i) {
    const char* line = lines[i - 1];
    LogEntry entry;
    if (!entry.parse(line)) {
      entry.report(line);
      continue;
    }
    if (!showsEntry(entry, filter)) {
      continue;
    }
    writeRow(out, entry.fields);
    ++shown;
  }
  out << qoUnindent() << "</table>\n";
}

bool StatusHandler::showsEntry(const LogEntry& entry, const StatusLogFilter& filter) const {
  if (filter.botsOnly && !anyFound(mBots, entry.agent()))
    return false;
  if (filter.noBots && anyFound(mBots, entry.agent()))
    return false;
  if (filter.noBoring && anyFound(mBoring, entry.path()))
    return false;
  if (filter.noSelf && anyFound(mSelfIPs, entry.ip()))
    return false;
  if (filter.hasReferrer && *entry.referrer() == '\0')
    return false;
  if (filter.responseCode != nullptr && !codeMatches(filter.responseCode, entry.code()))
    return false;
  if (filter.method != nullptr && std::strcmp(filter.method, entry.method()) != 0)
    return false;
  return true;
}

void StatusHandler::writeSystemLogPage(QoStream& out) {
  if (mServer == nullptr) {
    out << kNoServer;
    return;
  }
  QoSymbol name = mServer->systemLogName();
  if (name.isEmpty()) {
    out << "System log not configured.";
    return;
  }
  out << "System log: ";
  wbsHtmlEscape(out, name.text());
  out << "<br/>";
  QofPath file(name.text());
  QoCbuf text;
  if (!file.readFile(text, qofEmptyPath, -kSystemLogTail)) {
    out << "Error reading system log: ";
    wbsHtmlEscape(out, file.errorText());
    out << "<br/>";
    return;
  }
  writePre(out, text);
}

void StatusHandler::sample() {
  QoLockScope scope(mLock);
  // A stopping handler is being destroyed with its server: it reads that server no more.
  if (mServer == nullptr || mStop) {
    return;
  }
  char* line = nullptr;
  if (mHistory.count() >= kHistoryLines) {
    mHistory.pop(line);
  } else {
    line = static_cast<char*>(qoMemAlloc(kHistoryLineBytes));
  }
  mLine.clear();
  mServer->printStatusLine(mLine);
  u32 length = mLine.cursor() < kHistoryLineBytes - 1 ? mLine.cursor() : kHistoryLineBytes - 1;
  std::memcpy(line, mLine.buffer(), length);
  // A line cut short still ends its row of the spawn page.
  if (length > 0 && line[length - 1] != '\n') {
    line[length - 1] = '\n';
  }
  line[length] = '\0';
  mHistory.push(line);
}

u32 StatusHandler::historyCount() {
  QoLockScope scope(mLock);
  return mHistory.count();
}

void StatusHandler::writeHistory(QoStream& out) {
  QoLockScope scope(mLock);
  out << "<pre>";
  for (u32 i = mHistory.count(); i > 0; --i) {
    wbsHtmlEscape(out, mHistory[i - 1]);
  }
  out << "</pre>";
}

u32 StatusHandler::samplerMain(void* argument) {
  auto* handler = static_cast<StatusHandler*>(argument);
  for (;;) {
    for (u32 slept = 0; slept < kSampleMicroseconds; slept += kStopPollMicroseconds) {
      qoSleepUsec(kStopPollMicroseconds);
      QoLockScope scope(handler->mLock);
      if (handler->mStop) {
        return 0;
      }
    }
    handler->sample();
  }
}
