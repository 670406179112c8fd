// Lets a companion process stop a long-running command (the login refresh
// loop) by creating an entry in the directory named by EXIT_DIR.
#pragma once

#include "base/context.h"

namespace zolva::exitdir {

// With EXIT_DIR unset or empty, `ctx` itself. Otherwise a context derived
// from `ctx` that is cancelled as soon as an entry is created in that
// directory, or at once when the directory is not empty. When the directory
// cannot be watched or listed, the process reports why on standard error,
// runs the exit hooks and ends with status 2.
Context Aware(const Context& ctx);

}  // namespace zolva::exitdir
