#include "server/wbs_handler_entry.h"

#include <utility>

#include "server/wbs_handler_lib.h"

WbsHandlerEntry::WbsHandlerEntry(WbsHandlerEntry&& other) noexcept
    : type(other.type),
      cacheControl(other.cacheControl),
      filter(std::move(other.filter)),
      mHandler(std::exchange(other.mHandler, nullptr)),
      mLibrary(std::exchange(other.mLibrary, nullptr)) {}

WbsHandlerEntry& WbsHandlerEntry::operator=(WbsHandlerEntry&& other) noexcept {
  if (this != &other) {
    release();
    type = other.type;
    cacheControl = other.cacheControl;
    filter = std::move(other.filter);
    mHandler = std::exchange(other.mHandler, nullptr);
    mLibrary = std::exchange(other.mLibrary, nullptr);
  }
  return *this;
}

void WbsHandlerEntry::release() {
  if (mHandler != nullptr && mLibrary != nullptr) {
    mLibrary->destroy(mHandler);
  }
  mHandler = nullptr;
  filter.reset();
}

void WbsHandlerEntry::hold(WbsRequestHandler* handler, WbsHandlerLib* library) {
  release();
  mHandler = handler;
  mLibrary = library;
}
