// Saturating sums: a log offset never wraps.
#pragma once

#include <cstdint>

namespace zolva::logview {

int64_t addSat(int64_t a, int64_t b);
int64_t mulSat(int64_t a, int64_t b);

}  // namespace zolva::logview
