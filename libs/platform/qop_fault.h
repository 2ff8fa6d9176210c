// Fault seam: named switches that make a platform stand-in call fail as the system
// would refuse it, so that tests reach the failure branches of its callers (the tests
// also run as root, where real permission failures do not happen).
//
// The switches come from the environment variable QUILLET_TEST_FAULTS, a comma-separated
// list of names read at the first question, e.g.
//
//   QUILLET_TEST_FAULTS=process-open-terminate,process-terminate ./quillet -k
//
// and tests in the same process may switch them with qopSetFault. Each call that has a
// switch names it in its contract; a failing call sets the layer's last error.
#pragma once

// True when the named fault is switched on.
bool qopFault(const char* name);
// Switches a fault on or off for this process, over what the environment says.
void qopSetFault(const char* name, bool on);
