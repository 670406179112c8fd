// Entry points of the registry readers' fuzz targets, also run by the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolva::ecosystems::fuzz {

int FuzzSniffer(const uint8_t* data, size_t size);
int FuzzPEP740(const uint8_t* data, size_t size);
int FuzzStatement(const uint8_t* data, size_t size);

}  // namespace zolva::ecosystems::fuzz
