/*
 * Runs OpenSSL's one-shot hash functions over the whole input and returns the raw digest or its
 * hexadecimal text.
 */
#include "base/sha256.h"

#include <openssl/sha.h>

#include "base/encoding.h"

namespace zolva {

std::string Sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // The explicit length matters: a digest may contain zero bytes, at which a C string would end.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string Sha256Hex(std::string_view data) { return encoding::HexEncode(Sha256(data)); }

std::string Sha1Hex(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return encoding::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace zolva
