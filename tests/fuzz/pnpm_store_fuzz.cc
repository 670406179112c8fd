// pnpm store indexes are read from the user's disk: any bytes as an index
// file (both store versions) or a SQLite index key give a valid package
// with a 64-digit hash, or an error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "libraries/verify/pnpm_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  static const std::string file = [] {
    char tmpl[] = "/tmp/zolva-fuzz-pnpm-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    ::mkdir((dir + "/ab").c_str(), 0700);
    return dir + "/ab/" + std::string(62, 'c') + "-@scope+name@1.0.0-index.json";
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  for (const char* version : {"v10", "v11"}) {
    auto e = zolva::analyzer::parsePnpmIndexFile(file, version);
    if (e.ok()) Require(e->TruncatedHash.size() == 64 && !e->Package.Name.empty(), "an entry is whole");
  }
  auto key = zolva::analyzer::parsePnpmSQLiteKey(bytes);
  if (key.ok()) Require(key->TruncatedHash.size() == 64 && !key->Package.Version.empty(), "a key is whole");
  return 0;
}
