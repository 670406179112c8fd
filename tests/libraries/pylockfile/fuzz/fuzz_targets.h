// Fuzz entry points of the Python lockfile readers, usable as libFuzzer
// targets (fuzz_main.cc) and from the seeded random-input test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zolva::pylockfile::fuzz {

enum class Reader { PipTools, Pipenv, Poetry, Pdm, Uv, Pylock };

// "pip_tools", "pipenv", "poetry", "pdm", "uv", "pylock".
Reader ReaderByName(std::string_view name);

// Parses the input; when it parses: lists the packages, checks that a write
// without edits gives the input back, edits the first packages, writes, and
// checks that the result still parses. Aborts on a broken invariant.
int FuzzReader(Reader reader, const uint8_t* data, size_t size);

}  // namespace zolva::pylockfile::fuzz
