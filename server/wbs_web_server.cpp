#include "server/wbs_web_server.h"

#include <sys/stat.h>

#include <cstring>

#include "libs/datalang/dl_getters.h"
#include "libs/qof/src/qof_listing.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "server/handlers/wbs_std_handlers.h"
#include "server/wbs_handler_entry.h"

namespace {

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

}  // namespace

WbsWebServer::WbsWebServer() : mTypes(16, QO_NONE) {
  addHandlerLib(QoSymbol("self"), wbsStdCreateRequestHandler, wbsStdDestroyRequestHandler,
                wbsStdListRequestHandlerTypes);
}

WbsWebServer::~WbsWebServer() {
  // Later libraries may use what earlier ones gave them; unload in reverse.
  while (!mLibraries.empty()) {
    mLibraries.pop_back();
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
    path << "./" << fileName;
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
  QoVector<QoSymbol> directories;
  dlGetSymbolList(config, "handlerPath", directories);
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
  out->type = type;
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
  dlGetSymbol(definition, "cacheControl", out->cacheControl);
  DlAtom config = dlFind(definition, "config");
  if (config.type() != DL_AGGREGATE) {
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
    return false;
  }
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
