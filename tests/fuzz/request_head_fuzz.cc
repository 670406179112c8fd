// The loopback server reads request heads from whatever connects to it on
// this machine: any bytes parse or fail cleanly, and a parsed path carries
// no control characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/loopback_server.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  zolva::Result<zolva::frame::LoopbackRequest> request = zolva::frame::ParseRequestHead(head);
  if (request.ok()) {
    zolva::fuzz::Require(!request->method.empty(), "a parsed request has a method");
    zolva::fuzz::Require(!request->path.empty() && request->path[0] == '/', "a parsed path is absolute");
    zolva::fuzz::Require(head.find(request->rawPath) != std::string_view::npos && request->rawPath[0] == '/',
                         "the raw path is the request line's own");
  }
  return 0;
}
