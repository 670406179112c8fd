// Digests of a byte string: SHA-256 raw and as lowercase hexadecimal, SHA-1
// as hexadecimal (what git names an object by).
#pragma once

#include <string>
#include <string_view>

namespace zolva {

std::string Sha256(std::string_view data);     // 32 raw bytes
std::string Sha256Hex(std::string_view data);  // 64 lowercase hex digits
std::string Sha1Hex(std::string_view data);    // 40 lowercase hex digits

}  // namespace zolva
