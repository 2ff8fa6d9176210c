// Switches a debug token on for a scope, for the tests of traced output.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qou_debug_token.h"

class WbsTokenOn {
 public:
  explicit WbsTokenOn(const char* name) : mName(name) { qouDebugTokenEnable(QoSymbol(name)); }
  ~WbsTokenOn() { qouDebugTokenDisable(QoSymbol(mName)); }
  WbsTokenOn(const WbsTokenOn&) = delete;
  WbsTokenOn& operator=(const WbsTokenOn&) = delete;

 private:
  const char* mName;
};
