/*
 * Gets loopback ports by binding a TCP socket without listening on it; one function hands the open
 * descriptor to its caller, the other closes it.
 */
#include "support/loopback_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zolva::testing {

HeldLoopbackPort HoldRefusingLoopbackPort() {
  HeldLoopbackPort held;
  held.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays zero, so bind picks a free one and getsockname reads it back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(held.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(held.fd, reinterpret_cast<sockaddr*>(&a), &len);
  held.port = ntohs(a.sin_port);
  return held;
}

int FreeLoopbackPort() {
  HeldLoopbackPort held = HoldRefusingLoopbackPort();
  ::close(held.fd);
  return held.port;
}

}  // namespace zolva::testing
