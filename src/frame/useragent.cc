/*
 * Builds the user agent text from the compiled-in version and carries it in a Context under the
 * address of a file-local key, read back through FromContext.
 */
#include "frame/useragent.h"

namespace zolva::useragent {

namespace {
const int kUserAgentKey = 0;
}

const char* Version() { return ZOLVA_VERSION; }

std::string UserAgent() { return std::string("zolva/") + Version(); }

Context WithUserAgent(const Context& ctx, std::string ua) { return ctx.WithValue(&kUserAgentKey, std::move(ua)); }

std::string FromContext(const Context& ctx) {
  const auto* ua = ctx.ValueAs<std::string>(&kUserAgentKey);
  return ua ? *ua : std::string();
}

}  // namespace zolva::useragent
