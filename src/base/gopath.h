// Go's package path: lexical operations on slash-separated paths (UIDPs,
// registry paths), independent of the operating system's separators.
#pragma once

#include <string>
#include <string_view>

namespace zolva::gopath {

// path.Clean: one "/" between elements, "." elements dropped, ".." resolved
// lexically, no trailing "/" (except for the root); "" becomes ".".
std::string Clean(std::string_view p);

// path.Dir: everything up to the last "/", cleaned.
std::string Dir(std::string_view p);

}  // namespace zolva::gopath
