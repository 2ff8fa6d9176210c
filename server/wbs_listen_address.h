// The address the server listens on: the configuration key "listenAddress", a dotted
// IPv4 address, every interface (0.0.0.0) when absent. Tests, benchmarks and the web
// UI's own configuration listen on 127.0.0.1 only.
//
//   u32 address = WbsSocket::kAnyAddress;
//   if (!wbsReadListenAddress(config, address)) return false;   // the line is on qoErr
//   WbsSocket listener(port, WbsSocket::kListenBacklog, false, address);
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_types.h"

// Reads "listenAddress" of config into address (host byte order); an absent key leaves
// address as it is. False after "Bad listenAddress: " and the value when it is not four
// numbers of 0 to 255 separated by dots (or not a string): a server meant for one
// interface never falls back to all of them.
bool wbsReadListenAddress(DlAtom config, u32& address);
