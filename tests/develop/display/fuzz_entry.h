// The display's fuzz entry point: one input read as a script of operations
// (output, keyboard input, views, snapshots, the menu, resizes). Shared by
// the libFuzzer target and the seeded test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolva::display {
void FuzzDisplayOnce(const uint8_t* data, size_t size);
}
