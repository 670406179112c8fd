// The skill lock file reader: any bytes parse or fail cleanly, and what a
// parsed lock encodes to reads back to the same lock and the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "skills/lock_file.h"

using zolva::fuzz::Require;
namespace sk = zolva::skills;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lock = sk::parseLock(text, "skills-lock.json", 1);
  if (!lock.ok()) return 0;
  std::string encoded = lock->encode();
  auto back = sk::parseLock(encoded, "skills-lock.json", 1);
  Require(back.ok(), "an encoded lock parses");
  Require(back->version == lock->version, "the version survives");
  Require(back->skills.size() == lock->skills.size() && back->other.size() == lock->other.size(),
          "every member survives");
  Require(back->encode() == encoded, "encoding is stable");
  return 0;
}
