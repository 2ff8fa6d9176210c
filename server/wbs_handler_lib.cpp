#include "server/wbs_handler_lib.h"

#include <dlfcn.h>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"

namespace {

// The name of each function of the plug-in interface and what its absence means.
struct ExportedFunction {
  const char* name;
  const char* consequence;
};
constexpr ExportedFunction kCreateFunction = {"CreateRequestHandler",
                                              ". No handlers will be created by this lib.\n"};
constexpr ExportedFunction kDestroyFunction = {"DestroyRequestHandler",
                                               " Created handlers will not be deallocated properly.\n"};
constexpr ExportedFunction kListFunction = {"ListRequestHandlerTypes",
                                            " No handlers will be created by this lib.\n"};

void reportMissing(const ExportedFunction& function, QoSymbol path) {
  qoErr << "Failed to find function \"" << function.name << "\" in \"" << path << "\""
        << function.consequence;
}

}  // namespace

void WbsHandlerLib::ModuleCloser::operator()(void* module) const { dlclose(module); }

WbsHandlerLib::WbsHandlerLib(QoSymbol name, WbsCreateHandlerFn create, WbsDestroyHandlerFn destroy,
                             WbsListHandlerTypesFn list)
    : mName(name), mCreate(create), mDestroy(destroy), mList(list), mValid(true) {}

WbsHandlerLib::WbsHandlerLib(QoSymbol name, Module module) : mName(name), mModule(std::move(module)) {}

WbsHandlerLib::~WbsHandlerLib() = default;

std::unique_ptr<WbsHandlerLib> WbsHandlerLib::load(QoSymbol path) {
  // Local: two libraries may both define a function of the same name without one
  // answering for the other; now: a library with unresolved names fails here, at
  // start, rather than in a worker at its first request.
  Module module(dlopen(path.text(), RTLD_NOW | RTLD_LOCAL));
  if (module == nullptr) {
    const char* reason = dlerror();
    qoErr << "Failed to load: " << path << "\n";
    if (reason != nullptr) {
      qoErr << reason << "\n";
    }
  }
  std::unique_ptr<WbsHandlerLib> library(new WbsHandlerLib(path, std::move(module)));
  if (library->mModule != nullptr) {
    library->bind();
  }
  return library;
}

void WbsHandlerLib::bind() {
  void* module = mModule.get();
  mCreate = reinterpret_cast<WbsCreateHandlerFn>(dlsym(module, kCreateFunction.name));
  mDestroy = reinterpret_cast<WbsDestroyHandlerFn>(dlsym(module, kDestroyFunction.name));
  mList = reinterpret_cast<WbsListHandlerTypesFn>(dlsym(module, kListFunction.name));
  mValid = mCreate != nullptr && mDestroy != nullptr && mList != nullptr;
  if (mValid) {
    return;
  }
  if (mCreate != nullptr || mDestroy != nullptr || mList != nullptr) {
    if (mCreate == nullptr) {
      reportMissing(kCreateFunction, mName);
    }
    if (mDestroy == nullptr) {
      reportMissing(kDestroyFunction, mName);
    }
    if (mList == nullptr) {
      reportMissing(kListFunction, mName);
    }
  }
  mCreate = nullptr;
  mDestroy = nullptr;
  mList = nullptr;
  mModule.reset();
}

WbsRequestHandler* WbsHandlerLib::create(QoSymbol type) const {
  return mCreate != nullptr ? mCreate(type.text()) : nullptr;
}

void WbsHandlerLib::destroy(WbsRequestHandler* handler) const {
  if (mDestroy != nullptr) {
    mDestroy(handler);
  }
}

const char** WbsHandlerLib::listTypes() const { return mList != nullptr ? mList() : nullptr; }

QoStream& operator<<(QoStream& stream, const WbsHandlerLib& library) { return stream << library.name(); }
