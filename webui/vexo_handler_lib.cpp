#include "webui/vexo_handler_lib.h"

#include <cstring>

#include "webui/vexo_index.h"

const char* const vexoHandlerLibName = "VexoHandler";

namespace {

const char* vexoHandlerTypes[] = {VexoIndex::kType, nullptr};

}  // namespace

WbsRequestHandler* vexoCreateRequestHandler(const char* type) {
  if (type == nullptr || std::strcmp(type, VexoIndex::kType) != 0) {
    return nullptr;
  }
  return new VexoIndex();
}

bool vexoDestroyRequestHandler(WbsRequestHandler* handler) {
  delete handler;
  return true;
}

const char** vexoListRequestHandlerTypes() { return vexoHandlerTypes; }
