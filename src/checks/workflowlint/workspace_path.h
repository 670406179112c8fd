// Tests on workspace-relative slash-separated paths. Private to the lint.
#pragma once

#include <string>
#include <string_view>

namespace zolva::workflowlint {

// The cleaned path is ".." or begins with "../" (a rooted path never is).
bool escapesWorkspace(std::string_view path);
// "/" joined with the path and cleaned is "/" (empty, ".", "/", "a/..", "..").
bool resolvesToWorkspaceRoot(std::string_view path);
// "/" joined with the path, cleaned: the key by which destinations compare.
std::string destinationKey(std::string_view path);
// A clean workspace-relative directory outside the repository's metadata.
bool validTreePath(std::string_view path);
// Whether s is valid UTF-8 (Go's utf8.ValidString).
bool validUTF8(std::string_view s);

}  // namespace zolva::workflowlint
