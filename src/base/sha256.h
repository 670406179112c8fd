// SHA-256 of a byte string, raw and as lowercase hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace zolva {

std::string Sha256(std::string_view data);     // 32 raw bytes
std::string Sha256Hex(std::string_view data);  // 64 lowercase hex digits

}  // namespace zolva
