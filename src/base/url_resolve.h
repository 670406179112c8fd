// Reference resolution of RFC 3986 (section 5.2): a link of a page made
// absolute against the page's URL, "." and ".." segments removed.
#pragma once

#include <string>
#include <string_view>

namespace zolva {

// `ref` resolved against the absolute URL `base`, both as written (their
// escapes kept).
std::string ResolveReference(std::string_view base, std::string_view ref);

}  // namespace zolva
