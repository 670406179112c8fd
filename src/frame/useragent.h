// The user agent "zolva/<version>", carried in the root context for the
// platform clients.
#pragma once

#include <string>

#include "base/context.h"

namespace zolva::useragent {

// The release version this program was built as.
const char* Version();
// "zolva/" followed by the version.
std::string UserAgent();

Context WithUserAgent(const Context& ctx, std::string ua);
// The user agent the context carries, or "".
std::string FromContext(const Context& ctx);

}  // namespace zolva::useragent
