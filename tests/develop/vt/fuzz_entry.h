// The parser fuzz entry point: one input fed to an emulator in pieces, with
// resizes and snapshots in between. Shared by the libFuzzer target and the
// seeded random-input test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolva::vt {
void FuzzEmulatorOnce(const uint8_t* data, size_t size);
}
