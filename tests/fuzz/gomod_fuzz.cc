// A module's own files read as outside input: go.mod by the lax reader,
// module paths and versions by their rules, and module zips by the hash.
// Nothing crashes; a canonical version is its own canonical form; an
// escaped path has no upper-case letter left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "libraries/gomod/modfile.h"
#include "libraries/gomod/module.h"
#include "libraries/gomod/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gomod = zolva::gomod;
  using zolva::fuzz::Require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)gomod::ParseLax("go.mod", input);
  const std::string canonical = gomod::CanonicalVersion(input);
  if (!canonical.empty()) Require(gomod::CanonicalVersion(canonical) == canonical, "canonical is a fixed point");
  (void)gomod::IsPseudoVersion(input);
  if (gomod::CheckPath(input).ok()) {
    auto escaped = gomod::EscapePath(input);
    Require(escaped.ok(), "a valid path escapes");
    for (char c : *escaped) Require(!(c >= 'A' && c <= 'Z'), "no upper case after escaping");
    (void)gomod::Check(input, "v2.0.0");
  }
  (void)gomod::CheckFilePath(input);
  if (size >= 4 && input.substr(0, 2) == "PK") {
    char path[] = "/tmp/gomod-fuzz-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
      const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
      ::close(fd);
      if (written) (void)gomod::HashZip(path);
      ::unlink(path);
    }
  }
  return 0;
}
