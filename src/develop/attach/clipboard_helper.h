// This machine's clipboard helper program (pbcopy, wl-copy, xclip, xsel),
// apart from the attacher's background writer, so that what only asks
// whether there is one (the develop commands) need not compile the rest.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::develop::attach {

// The helper program and its arguments for an operating system ("darwin",
// "linux", ...), given an environment lookup and a search of the path.
Result<std::vector<std::string>> clipboardCommand(std::string_view os,
                                                  const std::function<std::string(std::string_view)>& env,
                                                  const std::function<bool(std::string_view)>& found);

// The helper for this machine, through its environment and path.
Result<std::vector<std::string>> systemClipboardCommand();

// Writes the bytes with the helper (5 s at most). Fails with "<program>:
// <error>: <output>" when the helper fails.
Status SystemClipboard(const Context& ctx, std::string_view bytes);

}  // namespace zolva::develop::attach
