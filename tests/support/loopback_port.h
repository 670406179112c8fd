// Ports on 127.0.0.1 for tests that need one nothing answers on.
#pragma once

namespace zolva::testing {

// A socket bound to a loopback port of the kernel's choosing and never
// listened on: connections to the port are refused while it is held.
struct HeldLoopbackPort {
  int fd = -1;
  int port = 0;
};
HeldLoopbackPort HoldRefusingLoopbackPort();

// A loopback port nothing listens on right now (bound once, then let go).
int FreeLoopbackPort();

}  // namespace zolva::testing
