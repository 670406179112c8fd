// The program's one bind (files.h): an address of the loopback network, never
// one of the file system.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <cstdint>

#include <fmt/format.h>

#include "base/files.h"

namespace zolva::files {

Status BindLoopback(int fd, int port) {
  if (port < 0 || port > 65535) return SystemError(fmt::format("bind: invalid port {}", port), EINVAL);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    return SystemError(fmt::format("bind: {}", std::strerror(err)), err);
  }
  return OkStatus();
}

}  // namespace zolva::files
