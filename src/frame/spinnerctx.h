// The context spinner: a line spinner that a command group puts into the
// command context; its commands start it with a delay so that a quick
// listing shows nothing.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <utility>

#include "base/context.h"
#include "base/printable.h"

namespace zolva::ui {
class LineSpinner;
}

namespace zolva::spinnerctx {

using StopFunc = std::function<void()>;

inline constexpr std::chrono::seconds kDefaultDelay{3};

// A new context holding an idle spinner that writes to `out`, and the
// operation that stops it.
std::pair<Context, StopFunc> WithSpinner(const Context& ctx, printable::Writer out);
// The context's spinner, or null.
ui::LineSpinner* GetSpinner(const Context& ctx);
// Starts the context's spinner once `delay` has passed, unless the returned
// operation is called first; after that operation returns no spinner spins.
StopFunc StartWithDelay(const Context& ctx, std::chrono::milliseconds delay);
StopFunc Start(const Context& ctx);

}  // namespace zolva::spinnerctx
