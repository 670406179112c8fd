/*
 * Turns a done context into an error that wraps its cause, saying nothing was written where a
 * write was to happen.
 */
#include "base/interrupted.h"

#include <fmt/format.h>

namespace zolva {

Error RefuseWriteWhenDone(const Context& ctx, std::string_view what) {
  if (!ctx.Done()) return Error();
  return WrapInterruption(ctx.Err(), fmt::format("interrupted; nothing was written to {}", what));
}

Error WrapInterruption(const Error& cause, std::string text) {
  if (Is(cause, Interrupted())) return WrapText(cause, std::move(text));
  return Wrap(cause, text);
}

}  // namespace zolva
