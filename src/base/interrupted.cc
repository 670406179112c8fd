#include "base/interrupted.h"

namespace zolva {

Error RefuseWriteWhenDone(const Context& ctx, std::string_view what) {
  if (!ctx.Done()) return Error();
  return Wrapf(ctx.Err(), "interrupted; nothing was written to {}", what);
}

}  // namespace zolva
