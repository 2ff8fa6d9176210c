// The connected-state question: whether this machine has a way to the internet.
//
// On Linux the answer is whether a default route is configured on an interface other
// than the loopback one: an IPv4 route to 0.0.0.0 in /proc/net/route, or an IPv6 route
// to ::/0 in /proc/net/ipv6_route, that is up and not a reject route. That is "a
// connection is configured", not "the internet answers": a machine with a default route
// but no working uplink counts as connected.
//
// With the environment variable QUILLET_TEST_ROOT set, both tables are read below that
// directory (<root>/proc/net/route), so a test can give the answer with a fake table; a
// table that cannot be read has no default route.
#pragma once

// True when a default route exists on an interface other than "lo".
bool qopInternetConnected();
