// UIDP: the hierarchical identifier of every platform object. An
// organization (a root) is 40 lower-case hexadecimal characters; each nested
// level appends "/" and 16 more, so an id also tells where its object sits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::uidp {

// The id shape, matched against the whole text:
// "^[0-9a-f]{40}(?:/[0-9a-f]{16})*$".
bool Valid(std::string_view id);

// The organization: the text before the first "/" (the whole text without
// one). No validity check.
std::string_view Root(std::string_view id);

// The id itself, then each ancestor, nearest first, the root last. No
// validity check: parents are taken as cleaned slash-separated paths.
std::vector<std::string> Ancestry(std::string_view id);

// A fresh organization-shaped id from 20 bytes of the system's secure random
// source.
Result<std::string> NewUID();

}  // namespace zolva::uidp
