#include "libs/platform/qop_connected.h"

#include "libs/platform/qop_test_root.h"

#include <cstdio>
#include <cstring>

namespace {

// Route flags of the kernel's tables.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

bool isUsableRoute(const char* interface, unsigned long flags) {
  return std::strcmp(interface, "lo") != 0 && (flags & kRouteUp) != 0 &&
         (flags & kRouteReject) == 0;
}

// One line of /proc/net/route: Iface Destination Gateway Flags ... (hexadecimal fields).
bool isIpv4DefaultRoute(const char* line) {
  char interface[64];
  unsigned long destination = 0;
  unsigned long gateway = 0;
  unsigned long flags = 0;
  if (std::sscanf(line, "%63s %lx %lx %lx", interface, &destination, &gateway, &flags) != 4) {
    return false;  // the header line, or a line cut short
  }
  return destination == 0 && isUsableRoute(interface, flags);
}

// One line of /proc/net/ipv6_route: destination (32 hex digits), its prefix length,
// source, source prefix length, next hop, metric, reference count, use, flags, device.
bool isIpv6DefaultRoute(const char* line) {
  char destination[33];
  unsigned prefixLength = 0;
  unsigned long flags = 0;
  char interface[64];
  if (std::sscanf(line, "%32s %x %*s %*s %*s %*s %*s %*s %lx %63s", destination, &prefixLength,
                  &flags, interface) != 4) {
    return false;
  }
  return std::strcmp(destination, "00000000000000000000000000000000") == 0 &&
         prefixLength == 0 && isUsableRoute(interface, flags);
}

bool tableHasDefaultRoute(const char* path, bool (*isDefaultRoute)(const char* line)) {
  FILE* table = std::fopen(qopSystemPath(path).c_str(), "re");
  if (table == nullptr) {
    return false;
  }
  bool found = false;
  char* line = nullptr;
  size_t capacity = 0;
  while (!found && getline(&line, &capacity, table) >= 0) {
    found = isDefaultRoute(line);
  }
  std::free(line);
  std::fclose(table);
  return found;
}

}  // namespace

bool qopInternetConnected() {
  return tableHasDefaultRoute("/proc/net/route", isIpv4DefaultRoute) ||
         tableHasDefaultRoute("/proc/net/ipv6_route", isIpv6DefaultRoute);
}
