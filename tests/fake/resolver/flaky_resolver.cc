// A name server that fails, as the program's resolver meets it: loaded
// into the built program with LD_PRELOAD, it answers getaddrinfo for the
// one name ZOLVA_FAKE_RESOLVE_NAME gives with a temporary failure
// (EAI_AGAIN, what a SERVFAIL becomes) ZOLVA_FAKE_RESOLVE_FAILURES times,
// then with 127.0.0.1; every other name goes to the system's resolver. The
// tests choose a name under .invalid, which no real resolver answers.
#include <dlfcn.h>
#include <netdb.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo systemResolver() {
  static const GetAddrInfo next = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next;
}

std::atomic<int>& failuresLeft() {
  static std::atomic<int> left{[] {
    const char* n = std::getenv("ZOLVA_FAKE_RESOLVE_FAILURES");
    return n ? std::atoi(n) : 0;
  }()};
  return left;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  const char* name = std::getenv("ZOLVA_FAKE_RESOLVE_NAME");
  if (!node || !name || ::strcasecmp(node, name) != 0) return systemResolver()(node, service, hints, res);
  if (failuresLeft().fetch_sub(1) > 0) return EAI_AGAIN;
  return systemResolver()("127.0.0.1", service, hints, res);
}
