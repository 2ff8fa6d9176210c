// ConnectedState: the machine's connected state as the platform layer reads it, given by
// a route table with a default route on eth0 (connected) or without one, through
// QUILLET_TEST_ROOT for the scope.
//
//   ConnectedState online(true);
//   EXPECT_TRUE(isInternetConnected());
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"

class ConnectedState {
 public:
  explicit ConnectedState(bool connected) {
    std::filesystem::create_directories(mRoot.file("proc/net"));
    std::ofstream route(mRoot.file("proc/net/route"));
    route << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    if (connected) {
      route << "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    }
    setenv("QUILLET_TEST_ROOT", mRoot.path().c_str(), 1);
  }
  ~ConnectedState() { unsetenv("QUILLET_TEST_ROOT"); }
  ConnectedState(const ConnectedState&) = delete;
  ConnectedState& operator=(const ConnectedState&) = delete;

 private:
  TempDir mRoot;
};
