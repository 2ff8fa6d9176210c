/*
 * Checks qopInternetConnected() against route tables written into a temporary tree. A table of
 * cases gives the text of the IPv4 and IPv6 route files, or leaves a file out, together with the
 * expected answer. For each case a new FakeRoot makes the directories, points QUILLET_TEST_ROOT at
 * them and takes the files, all before the call is made. The two line builders vary only the
 * fields that a case turns on and keep the rest fixed.
 */
#include "libs/platform/qop_connected.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace {

const char* const kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Addresses are hex with the bytes reversed, as a little-endian kernel prints them: 000200C0 is
// 192.0.2.0. Flags are hex bits: 0001 is up, 0002 gateway and 0200 reject, so 0003 is a usable
// gateway route and 0201 is up but rejecting.
std::string ipv4Route(const char* interface, const char* destination, const char* flags) {
  return std::string(interface) + "\t" + destination + "\t010200C0\t" + flags +
         "\t0\t0\t0\t00000000\t0\t0\t0\n";
}

std::string ipv6Route(const char* destination, const char* prefixLength, const char* flags,
                      const char* interface) {
  return std::string(destination) + " " + prefixLength +
         " 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 "
         "00000002 00000000 " +
         flags + "     " + interface + "\n";
}

const char* const kAnyIpv6 = "00000000000000000000000000000000";

// The reject route to ::/0 that the kernel keeps on lo on every machine.
const std::string kLoopbackIpv6Reject = ipv6Route(kAnyIpv6, "00", "00200200", "lo");

struct RouteCase {
  const char* name;
  std::optional<std::string> ipv4;  // no value: the file is absent
  std::optional<std::string> ipv6;
  bool connected;
};

// Points QUILLET_TEST_ROOT at a fresh tree for the scope of a test.
class FakeRoot {
 public:
  FakeRoot() {
    std::filesystem::create_directories(mDir.file("proc/net"));
    setenv("QUILLET_TEST_ROOT", mDir.path().c_str(), 1);
  }
  // The body runs before mDir is destroyed, so the variable is gone before the tree it names.
  ~FakeRoot() { unsetenv("QUILLET_TEST_ROOT"); }

  // No value leaves the file absent, while an empty string creates an empty file; the cases use
  // both.
  void write(const char* name, const std::optional<std::string>& text) const {
    if (text) {
      std::ofstream(mDir.file(std::string("proc/net/") + name)) << *text;
    }
  }

 private:
  TempDir mDir;
};

TEST(QopConnected, DefaultRouteOnAnInterfaceOtherThanLoopback) {
  // In the case of a network that is not ::/0, the first line differs by its address and the
  // second only by its prefix length, hex 40, which is 64.
  const RouteCase cases[] = {
      {"no route tables at all", std::nullopt, std::nullopt, false},
      {"empty tables", std::string(kIpv4Header), std::string(), false},
      {"IPv4 default through a gateway", kIpv4Header + ipv4Route("eth0", "00000000", "0003"),
       std::nullopt, true},
      {"IPv4 default without gateway (point to point)",
       kIpv4Header + ipv4Route("ppp0", "00000000", "0001"), std::nullopt, true},
      {"IPv4 default on lo", kIpv4Header + ipv4Route("lo", "00000000", "0003"), std::nullopt,
       false},
      {"IPv4 default that is down", kIpv4Header + ipv4Route("eth0", "00000000", "0002"),
       std::nullopt, false},
      {"IPv4 default reject route", kIpv4Header + ipv4Route("eth0", "00000000", "0201"),
       std::nullopt, false},
      {"IPv4 local network only", kIpv4Header + ipv4Route("eth0", "000200C0", "0001"),
       kLoopbackIpv6Reject, false},
      {"IPv4 default after other routes",
       kIpv4Header + ipv4Route("eth0", "000200C0", "0001") + ipv4Route("wlan0", "00000000", "0003"),
       std::nullopt, true},
      {"IPv6 default only",
       kIpv4Header,
       kLoopbackIpv6Reject + ipv6Route(kAnyIpv6, "00", "00000003", "eth0"), true},
      {"IPv6 only the loopback reject route", kIpv4Header, kLoopbackIpv6Reject, false},
      {"IPv6 ::/0 that is down", std::nullopt, ipv6Route(kAnyIpv6, "00", "00000002", "eth0"),
       false},
      {"IPv6 a network that is not ::/0", std::nullopt,
       ipv6Route("20000000000000000000000000000000", "03", "00000003", "eth0") +
           ipv6Route(kAnyIpv6, "40", "00000001", "eth0"),
       false},
      {"truncated lines", std::string("eth0\t00000000\n"), std::string(kAnyIpv6) + " 00\n", false},
  };
  for (const RouteCase& c : cases) {
    // Built anew on each pass, because write() does not remove a file that an earlier case left
    // behind.
    FakeRoot root;
    root.write("route", c.ipv4);
    root.write("ipv6_route", c.ipv6);
    EXPECT_EQ(qopInternetConnected(), c.connected) << c.name;
  }
}

}  // namespace
