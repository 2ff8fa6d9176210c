#include "server/wbs_web_server.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_listing.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qo_time.h"
#include "server/handlers/wbs_status_handler.h"
#include "server/handlers/wbs_std_handlers.h"
#include "server/text/wbs_http_names.h"
#include "server/wbs_dump_text.h"
#include "server/wbs_handler_entry.h"
#include "server/wbs_listen_address.h"
#include "server/wbs_transaction.h"

namespace {

// The banners frame one run of the server in the system log.
constexpr const char* kBannerRule = "----------------------------------------------------";
// Separates the hosts in the dump.
constexpr const char* kHostRule = "----------------------------------------";
// The error handler of a configuration without "errorHandler".
constexpr const char* kDefaultErrorHandler = "errorHandler = { type = \"Std-Error\"; };";
constexpr u32 kMaxPort = 65535;

bool fileExists(const char* path) {
  struct stat status;
  return stat(path, &status) == 0;
}

bool endsWith(const char* text, const char* suffix) {
  size_t length = std::strlen(text);
  size_t suffixLength = std::strlen(suffix);
  return length > suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

// Raises qoErr's indent for its lifetime: what a handler or library writes meanwhile
// reads as part of the line above.
class QoErrIndent {
 public:
  QoErrIndent() { qoErr << qoIndent(); }
  ~QoErrIndent() { qoErr << qoUnindent(); }
  QoErrIndent(const QoErrIndent&) = delete;
  QoErrIndent& operator=(const QoErrIndent&) = delete;
};

void readFilter(DlAtom definition, WbsHandlerEntry* entry) {
  DlAtom filter = dlFind(definition, "filter");
  if (filter.type() == DL_AGGREGATE) {
    entry->filter = std::make_unique<WbsHandlerFilter>(filter);
  }
}

// A 401 answer names the realm the client must authenticate for: Basic, the scheme
// the request parser reads credentials of. The realm is a quoted string, so '"' and
// '\\' are escaped and control bytes (which would end the header) dropped. A handler
// that wrote its own challenge keeps it.
void addAuthenticateHeader(WbsHttpResponse* response, const char* realm) {
  if (response->customHeaders.isSet() &&
      strcasestr(response->customHeaders.data, "WWW-Authenticate:") != nullptr) {
    return;
  }
  QoCbuf header("WWW-Authenticate: Basic realm=\"");
  for (const char* at = realm; *at != '\0'; ++at) {
    unsigned char byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte == 0x7F) {
      continue;
    }
    if (byte == '"' || byte == '\\') {
      header << "\\";
    }
    header.write(at, 1);
  }
  header << "\"";
  WbsString& headers = response->customHeaders;
  if (headers.size() > 0) {
    headers.append("\n");
  }
  headers.append(header.buffer(), static_cast<i32>(header.cursor()));
}

const char* nowText() { return qoFormatTime(qoTimeNow(), QO_TIME_ISO, true); }

// A non-negative integer of key replaces value.
void readCount(DlAtom config, const char* key, u32& value) {
  i32 number = 0;
  if (dlGetInt(config, key, number) && number >= 0) {
    value = static_cast<u32>(number);
  }
}

void readParseSettings(DlAtom config, WbsParseSettings& settings) {
  QoVector<const char*> patterns;
  dlGetStringList(config, "bannedUserAgents", patterns);
  for (const char* pattern : patterns) {
    settings.addBannedUserAgent(pattern);
  }
  readCount(config, "maxContentLength", settings.maxContentLength);
}

// label left-aligned in the dump's label column, then value.
template <typename Value>
void dumpSetting(QoStream& stream, const char* label, Value value) {
  stream << "\n" << label;
  for (size_t used = std::strlen(label); used < WbsWebServer::kSettingLabelWidth; ++used) {
    stream << " ";
  }
  stream << value;
}

}  // namespace

WbsWebServer::WbsWebServer(DlAtom config) : mTypes(16, QO_NONE) {
  openLogs(config);
  readSettings(config);
  addHandlerLib(QoSymbol("self"), wbsStdCreateRequestHandler, wbsStdDestroyRequestHandler,
                wbsStdListRequestHandlerTypes);
  loadHandlerLibs(config);
  buildErrorHandler(config);
}

WbsWebServer::~WbsWebServer() {
  stopListening();
  {
    QoLockScope scope(mListenLock);
    mRunning = false;
    for (WbsSocket* socket : mListenSockets) {
      socket->stop();
    }
    mListenSockets.clear();
  }
  mHosts.clear();
  mErrorHandler.release();
  // Later libraries may use what earlier ones gave them; unload in reverse.
  while (!mLibraries.empty()) {
    mLibraries.pop_back();
  }
  if (mAccessLogSink != nullptr) {
    mAccessLog.removeSink(*mAccessLogSink);
    mAccessLogSink.reset();
  }
  qoErr << "\n" << nowText() << ": server shutdown\n" << kBannerRule << "\n";
  if (mSystemLogSink != nullptr) {
    qoErr.removeSink(*mSystemLogSink);
    qoErr << qoClearFlags(QO_STREAM_FLUSH);
    mSystemLogSink.reset();
  }
}

void WbsWebServer::openLogs(DlAtom config) {
  dlGetSymbol(config, "systemLogFile", mSystemLogName);
  dlGetSymbol(config, "accessLogFile", mAccessLogName);
  if (!mSystemLogName.isEmpty()) {
    mSystemLogSink = WbsLogFileSink::open(mSystemLogName.text(), "system log");
    if (mSystemLogSink != nullptr) {
      qoErr.addSink(*mSystemLogSink);
      qoErr << qoSetFlags(QO_STREAM_FLUSH);
    }
  }
  qoErr << "\n" << kBannerRule << "\n" << nowText() << ": server started\n";
  if (!mAccessLogName.isEmpty()) {
    mAccessLogSink = WbsLogFileSink::open(mAccessLogName.text(), "access log");
    if (mAccessLogSink != nullptr) {
      mAccessLog.addSink(*mAccessLogSink);
    }
  }
}

void WbsWebServer::readSettings(DlAtom config) {
  readCount(config, "spawnMaxWorkers", mSpawn.maxWorkers);
  readCount(config, "spawnMinWorkers", mSpawn.minWorkers);
  readCount(config, "spawnNumTasksSpawnWorker", mSpawn.numTasksSpawnWorker);
  readCount(config, "spawnWorkerSleepTime", mSpawn.workerSleepTime);
  readCount(config, "spawnWorkerNumSleeps", mSpawn.workerNumSleeps);
  dlGetSymbol(config, "cacheControl", mCacheControl);
  dlGetSymbol(config, "workingDirectory", mWorkingDirectory);
  QoSymbol defaultHost("localhost");
  dlGetSymbol(config, "defaultHost", defaultHost);
  mHostMap.setDefaultHost(defaultHost);
  readParseSettings(config, mParseSettings);
  wbsReadRegexList(config, "bannedUrls", mBannedUrls);
  QoVector<const char*> addresses;
  dlGetStringList(config, "bannedIPs", addresses);
  for (const char* address : addresses) {
    mBannedIPs.add(address);
  }
  i32 port = 0;
  if (dlGetInt(config, "defaultListenPort", port)) {
    if (port > 0 && static_cast<u32>(port) <= kMaxPort) {
      mHostMap.setDefaultPort(static_cast<u32>(port));
    } else {
      qoErr << "Bad defaultListenPort: " << port << ". Defaulting to " << mHostMap.defaultPort() << "\n";
    }
  }
}

QoSymbol WbsWebServer::resolvePath(QoSymbol path) const {
  if (mWorkingDirectory.isEmpty() || path.isEmpty() || path.text()[0] == '/') {
    return path;
  }
  QoCbuf joined;
  joined << mWorkingDirectory << "/" << path;
  return QoSymbol(joined.buffer());
}

void WbsWebServer::buildErrorHandler(DlAtom config) {
  DlAtom definition = dlFind(config, "errorHandler");
  if (!definition.isNull()) {
    createHandler(definition, nullptr, &mErrorHandler);
    return;
  }
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  dlParse(kDefaultErrorHandler, QoSymbol("Std-Error"));
  dlPopRoot();
  createHandler(dlFind(root, "errorHandler"), nullptr, &mErrorHandler);
  root.release();
}

void WbsWebServer::start(DlAtom config) {
  DlAtom hosts = dlFind(config, "host");
  if (hosts.type() == DL_AGGREGATE) {
    configureHost(hosts);
  } else if (hosts.type() == DL_ARRAY) {
    DlArray* array = hosts.array();
    for (u32 i = 0; i < array->length(); ++i) {
      if (array->get(i).type() == DL_AGGREGATE) {
        configureHost(array->get(i));
      }
    }
  } else {
    qoErr << "Warning: No hosts defined in config. No pages will be served.\n";
  }
  qoErr << "\n" << *this;
  if (mHosts.empty()) {
    qoErr << "No hosts configured.\n";
    return;
  }
  if (mHostMap.ports().empty()) {
    qoErr << "No hostnames configured.\n";
    return;
  }
  openListeners(config);
  if (isRunning()) {
    startThreads();
  }
}

void WbsWebServer::startThreads() {
  mDispatcher = std::make_unique<WbsDispatcher>(*this, mSpawn);
  mPerf.start();
  mDispatcher->startWorkers();
  QoLockScope scope(mListenLock);
  for (WbsSocket* socket : mListenSockets) {
    mDispatcher->serveOn(*socket, socket->localPort());
  }
}

void WbsWebServer::stopListening() {
  if (mDispatcher == nullptr) {
    return;
  }
  mPerf.stop();
  mDispatcher->stop();
}

void WbsWebServer::openListeners(DlAtom config) {
  if (!wbsReadListenAddress(config, mListenAddress)) {
    return;
  }
  QoLockScope scope(mListenLock);
  for (const auto& [port, list] : mHostMap.ports()) {
    auto socket = std::make_unique<WbsSocket>(port, WbsSocket::kListenBacklog, false, mListenAddress);
    if (socket->isValid()) {
      mListenSockets.push_back(std::move(socket));
    }
  }
  mRunning = !mListenSockets.empty();
}

bool WbsWebServer::isRunning() const {
  QoLockScope scope(mListenLock);
  return mRunning;
}

void WbsWebServer::printStatusLine(QoStream& stream) const {
  stream << nowText() << " ";
  if (mDispatcher != nullptr) {
    stream << *mDispatcher;
  }
  stream << "\n";
}

void WbsWebServer::configureHost(DlAtom definition) {
  auto owned = std::make_unique<WbsHost>(definition, this);
  WbsHost* host = owned.get();
  mHosts.push_back(std::move(owned));
  host->fileRoot = resolvePath(host->fileRoot);
  DlAtom handlers = dlFind(definition, "handler");
  if (handlers.type() == DL_AGGREGATE) {
    addHostHandler(handlers, host);
  } else if (handlers.type() == DL_ARRAY) {
    DlArray* array = handlers.array();
    for (u32 i = 0; i < array->length(); ++i) {
      if (array->get(i).type() == DL_AGGREGATE) {
        addHostHandler(array->get(i), host);
      }
    }
  } else {
    qoErr << "Warning: Host has no handlers.\n";
  }
  QoVector<const char*> names;
  dlGetStringList(definition, "hostname", names);
  if (names.empty()) {
    qoErr << "No hostnames defined\n";
  }
  for (const char* name : names) {
    mHostMap.addHostName(name, host);
  }
}

void WbsWebServer::addHostHandler(DlAtom definition, WbsHost* host) {
  WbsHandlerEntry entry;
  if (createHandler(definition, host->fileRoot.isEmpty() ? nullptr : host->fileRoot.text(), &entry)) {
    // The status pages read the server that serves them.
    if (auto* status = dynamic_cast<StatusHandler*>(entry.handler())) {
      status->setServer(this);
    }
    host->addEntry(std::move(entry));
  }
}

bool WbsWebServer::hasHost(QoSymbol name, u32 port) const { return hasHost(name.text(), port); }

bool WbsWebServer::hasHost(const char* name, u32 port) const { return mHostMap.findHost(name, port) != nullptr; }

const WbsHost* WbsWebServer::handleTransaction(WbsHttpTransaction* tx, WbsWorkerState* stateWord) const {
  WbsHttpRequest* request = tx->request();
  const WbsHost* host = mHostMap.findHost(request->effectiveHost(), request->effectivePort());
  if (host == nullptr) {
    host = mHostMap.findHost(nullptr, request->effectivePort());
    const char* given = request->effectiveHost();
    if (host != nullptr && (given == nullptr || *given == '\0')) {
      request->setHost(mHostMap.defaultHost().text());
    }
  }
  if (host == nullptr) {
    tx->response()->status = 500;
    tx->response()->errorMessage.assign("Could not find a host to serve that request.");
    callErrorHandler(tx);
    return nullptr;
  }
  runPasses(tx, host, stateWord);
  return host;
}

void WbsWebServer::runPasses(WbsHttpTransaction* tx, const WbsHost* host, WbsWorkerState* stateWord) const {
  WbsHttpResponse* response = tx->response();
  stateWord->set(wbsWorkerWords().handling);
  if (tx->request()->method == WBS_METHOD_INVALID) {
    response->status = 501;
  } else {
    host->handle(tx, stateWord, 0);
  }
  if (response->status == 0) {
    QoCbuf lines("Unhandled request:\n");
    lines << *tx << "\n";
    qoErr << lines;
    response->status = 500;
  }
  if (response->status >= 500 && response->status <= 599 && !host->handle(tx, stateWord, 0)) {
    response->errorMessage.assign("Server is not configured to handle this request.");
    callErrorHandler(tx);
  }
  if (tx->request()->authRealm != nullptr) {
    response->status = 401;
    addAuthenticateHeader(response, tx->request()->authRealm);
    if (!host->handle(tx, stateWord, 0)) {
      callErrorHandler(tx);
    }
  }
}

void WbsWebServer::callErrorHandler(WbsHttpTransaction* tx) const {
  if (mErrorHandler.handler() != nullptr) {
    mErrorHandler.handler()->handle(tx);
  }
}

void WbsWebServer::addHandlerLib(QoSymbol name, WbsCreateHandlerFn create, WbsDestroyHandlerFn destroy,
                                 WbsListHandlerTypesFn list) {
  registerHandlerLib(std::make_unique<WbsHandlerLib>(name, create, destroy, list));
}

void WbsWebServer::registerHandlerLib(std::unique_ptr<WbsHandlerLib> library) {
  u32 index = handlerLibCount();
  const char** types = library->listTypes();
  mLibraries.push_back(std::move(library));
  for (u32 i = 0; types != nullptr && types[i] != nullptr; ++i) {
    QoSymbol type(types[i]);
    if (!mTypes.contains(type.id())) {
      mTypeOrder.push_back(type);
    }
    mTypes.set(type.id(), index);
  }
}

bool WbsWebServer::loadHandlerLib(QoSymbol name, const QoVector<QoSymbol>& directories) {
  QoCbuf fileName;
  fileName << name << kHandlerLibSuffix;
  QoCbuf path;
  if (directories.empty()) {
    // A name without '/' would send the loader along the system's library path.
    path << (mWorkingDirectory.isEmpty() ? QoSymbol(".") : mWorkingDirectory) << "/" << fileName;
    if (!fileExists(path.buffer())) {
      qoErr << "Failed to find handler lib: " << fileName << ". Consider adding handlerPath in config.\n";
      return false;
    }
  } else {
    for (QoSymbol directory : directories) {
      path.clear();
      path << directory << "/" << fileName;
      if (fileExists(path.buffer())) {
        break;
      }
      path.clear();
    }
    if (path.isEmpty()) {
      qoErr << "Failed to find handler lib: " << fileName << ". Check handlerPath in config.\n";
      return false;
    }
  }
  std::unique_ptr<WbsHandlerLib> library = WbsHandlerLib::load(QoSymbol(path.buffer()));
  if (!library->isValid()) {
    qoErr << "Failed to load handler lib: " << path << "\n";
    return false;
  }
  registerHandlerLib(std::move(library));
  return true;
}

void WbsWebServer::loadHandlerLibs(DlAtom config) {
  QoVector<QoSymbol> given;
  dlGetSymbolList(config, "handlerPath", given);
  QoVector<QoSymbol> directories;
  for (QoSymbol directory : given) {
    directories.push_back(resolvePath(directory));
  }
  if (!dlFind(config, "handler").isNull()) {
    QoVector<QoSymbol> names;
    dlGetSymbolList(config, "handler", names);
    if (names.empty()) {
      qoErr << "Warning: No handlers defined in config. No pages will be served.\n";
    }
    for (QoSymbol name : names) {
      loadHandlerLib(name, directories);
    }
    return;
  }
  for (QoSymbol directory : directories) {
    qoErr << "Loading handlers in: " << directory << "\n";
    QoErrIndent indent;
    loadDirectory(directory);
  }
}

void WbsWebServer::loadDirectory(QoSymbol directory) {
  QoVector<QoSymbol> files;
  QofPath(directory).listFiles(files);
  QoVector<QoSymbol> here;
  here.push_back(directory);
  size_t suffixLength = std::strlen(kHandlerLibSuffix);
  for (QoSymbol file : files) {
    if (endsWith(file.text(), kHandlerLibSuffix)) {
      loadHandlerLib(QoSymbol(file.text(), static_cast<int>(file.length() - suffixLength)), here);
    }
  }
}

WbsHandlerLib* WbsWebServer::findHandlerLib(QoSymbol type) {
  u32 index = mTypes.valueOf(type.id());
  if (index == QO_NONE) {
    qoErr << "Could not find a handler lib that can create a handler of type \"" << type << "\"\n";
    return nullptr;
  }
  return mLibraries[index].get();
}

bool WbsWebServer::createHandler(DlAtom definition, const char* fileRoot, WbsHandlerEntry* out) {
  QoSymbol type;
  if (!dlGetSymbol(definition, "type", type)) {
    qoErr << "No type given for handler.\n";
    return false;
  }
  WbsHandlerLib* library = findHandlerLib(type);
  if (library == nullptr) {
    return false;
  }
  WbsRequestHandler* handler = library->create(type);
  if (handler == nullptr) {
    qoErr << "Handler lib \"" << library->name() << "\" said it could create \"" << type
          << "\" handler... but failed to create one!\n";
    return false;
  }
  out->hold(handler, library);
  out->type = type;
  dlGetSymbol(definition, "cacheControl", out->cacheControl);
  DlAtom config = dlFind(definition, "config");
  if (config.type() != DL_AGGREGATE) {
    readFilter(definition, out);
    return true;
  }
  QoCbuf configText;
  config.write(configText);
  configText << "\n";
  qoErr << "Configuring " << type;
  if (fileRoot != nullptr) {
    qoErr << qoPadTo(kConfiguringRootColumn) << " in " << fileRoot;
  }
  qoErr << "\n";
  bool configured;
  {
    QoErrIndent indent;
    configured = handler->configure(configText.buffer(), fileRoot);
  }
  if (!configured) {
    qoErr << "Handler " << library->name() << ":" << type;
    if (fileRoot != nullptr) {
      qoErr << ":" << fileRoot;
    }
    qoErr << " failed configuration, and will not be started.\n";
    out->release();
    out->type = QoSymbol();
    out->cacheControl = QoSymbol();
    return false;
  }
  readFilter(definition, out);
  return true;
}

void WbsWebServer::dumpHandlerLibs(QoStream& stream) const {
  if (!mLibraries.empty()) {
    stream << "\nHandler Libs: \n" << qoIndent();
    for (const std::unique_ptr<WbsHandlerLib>& library : mLibraries) {
      stream << *library << "\n";
    }
    stream << qoUnindent();
  }
  if (mTypeOrder.empty()) {
    return;
  }
  stream << "\nSupported Handlers: \n" << qoIndent();
  for (QoSymbol type : mTypeOrder) {
    stream << *mLibraries[mTypes.valueOf(type.id())] << qoPadTo(kSupportedTypeColumn) << ": " << type << "\n";
  }
  stream << qoUnindent();
}

namespace {

void dumpConfig(QoStream& stream, const WbsWebServer& server) {
  stream << "\nConfig: " << qoIndent();
  if (!server.systemLogName().isEmpty()) {
    dumpSetting(stream, "systemLogFile:", server.systemLogName());
  }
  if (!server.accessLogName().isEmpty()) {
    dumpSetting(stream, "accessLogFile:", server.accessLogName());
  }
  const WbsSpawnSettings& spawn = server.spawnSettings();
  dumpSetting(stream, "spawnMaxWorkers:", spawn.maxWorkers);
  dumpSetting(stream, "spawnMinWorkers:", spawn.minWorkers);
  dumpSetting(stream, "spawnNumTasksSpawnWorker:", spawn.numTasksSpawnWorker);
  dumpSetting(stream, "spawnWorkerSleepTime:", spawn.workerSleepTime);
  dumpSetting(stream, "spawnWorkerNumSleeps:", spawn.workerNumSleeps);
  if (!server.cacheControl().isEmpty()) {
    dumpSetting(stream, "cacheControl:", server.cacheControl());
  }
  stream << "\n" << qoUnindent();
}

void dumpErrorHandler(QoStream& stream, const WbsHandlerEntry& entry) {
  stream << "\nErrorHandler: \n" << qoIndent();
  // A handler that could not be made leaves the entry without a type.
  if (!entry.type.isEmpty()) {
    stream << entry.type;
  }
  if (!entry.cacheControl.isEmpty()) {
    stream << qoPadTo(WbsWebServer::kErrorHandlerCacheColumn) << "Cache Control: " << entry.cacheControl;
  }
  stream << "\n" << qoUnindent();
}

}  // namespace

QoStream& operator<<(QoStream& stream, const WbsWebServer& server) {
  stream << "WbsWebServer:\n" << qoIndent();
  dumpConfig(stream, server);
  wbsDumpRegexList(stream, "\nBanned User Agents: \n", server.parseSettings().bannedUserAgents);
  wbsDumpRegexList(stream, "\nBanned URLs: \n", server.bannedUrls());
  if (!server.bannedIPs().empty()) {
    stream << "\nBanned IPs: \n" << qoIndent();
    server.bannedIPs().write(stream);
    stream << qoUnindent();
  }
  server.dumpHandlerLibs(stream);
  dumpErrorHandler(stream, server.errorHandler());
  if (!server.hosts().empty()) {
    stream << "\nHosts: \n" << qoIndent();
    for (const WbsHost* host : server.hosts()) {
      stream << kHostRule << "\n" << *host << "\n";
    }
    stream << qoUnindent();
  }
  return stream << "\n" << qoUnindent();
}

WbsParseResult WbsWebServer::parseRequest(WbsLineReader& reader, WbsHttpTransaction* tx,
                                          WbsWorkerState* stateWord) const {
  return wbsParseRequest(mParseSettings, reader, tx, stateWord);
}
