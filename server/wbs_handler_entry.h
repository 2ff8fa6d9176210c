// WbsHandlerEntry: one configured handler, as a host's chain and the server's error
// handler hold it: its type, the handler itself and the library that made it, and the
// handler's default Cache-Control value.
//
// The entry owns its handler and destroys it through that library when it is released
// or destroyed, so the library must outlive every entry it filled. An entry whose
// handler could not be made or configured holds none and answers nothing.
#pragma once

#include <memory>

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_handler_filter.h"

class WbsHandlerLib;
class WbsRequestHandler;

class WbsHandlerEntry {
 public:
  WbsHandlerEntry() = default;
  ~WbsHandlerEntry() { release(); }
  WbsHandlerEntry(WbsHandlerEntry&& other) noexcept;
  WbsHandlerEntry& operator=(WbsHandlerEntry&& other) noexcept;
  WbsHandlerEntry(const WbsHandlerEntry&) = delete;
  WbsHandlerEntry& operator=(const WbsHandlerEntry&) = delete;

  // Destroys the handler through its library and drops the filter; the entry is empty
  // afterwards.
  void release();
  // Takes handler, made by library, into the empty entry.
  void hold(WbsRequestHandler* handler, WbsHandlerLib* library);

  WbsRequestHandler* handler() const { return mHandler; }
  WbsHandlerLib* library() const { return mLibrary; }

  QoSymbol type;
  // 0: none.
  QoSymbol cacheControl;
  // Null: the handler sees every request.
  std::unique_ptr<WbsHandlerFilter> filter;

 private:
  WbsRequestHandler* mHandler = nullptr;
  WbsHandlerLib* mLibrary = nullptr;
};
