// The plan text of a customisation change: a title, one section per kind
// of entry with "+", "~" and "-" lines, and a closing count. Text that
// came from a stored customisation or a file is cleaned of control
// characters before it is written; quoted values are escaped instead.
#pragma once

#include <ostream>

#include "base/printable.h"
#include "base/result.h"
#include "images/build/diff.h"

namespace zolva::build {

// Writes nothing when the result has no changes. `colour` applies the
// add, change and remove styles (still subject to the terminal's colour
// profile); write errors are ignored.
Status Format(const ImageConfigDiffResult& result, printable::Writer out, bool colour);

}  // namespace zolva::build
