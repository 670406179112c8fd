// Fuzz entry points: libFuzzer targets call them when built with clang, and a
// seeded random test calls them in every build. Each aborts when a property
// that must hold for any input fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolva::lockfileprobe {

// The strict reader either refuses the bytes or accepts them; on an accepted
// object every member is found by the in-place locators with the same value.
int FuzzStrictJSON(const uint8_t* data, size_t size);
// A document the codec accepts writes back unchanged without edits, and after
// updating every package's integrity writes back a document it accepts again.
int FuzzNpmLockfile(const uint8_t* data, size_t size);
int FuzzBunLockfile(const uint8_t* data, size_t size);

}  // namespace zolva::lockfileprobe
