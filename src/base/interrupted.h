// A command whose context is done writes no user file.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

namespace zolva {

// The error to return in place of writing `what` once `ctx` is done
// ("interrupted; nothing was written to what: context canceled"), or no
// error while it still runs.
Error RefuseWriteWhenDone(const Context& ctx, std::string_view what);

// `text` ("verification interrupted") wrapping the error of a done
// context: ": " and the cause follow unless the cause is Interrupted(),
// whose one word the text already says.
Error WrapInterruption(const Error& cause, std::string text);

}  // namespace zolva
