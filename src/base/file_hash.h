// The one streaming file hasher: every digest of a file on disk is taken
// here, reading 1 MiB at a time, so no file is ever held whole in memory.
#pragma once

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace zolva::files {

// The digest of the file's content as lower-case hexadecimal. `algorithm`
// is an OpenSSL digest name ("sha256", "sha512", "sha1" ...). Errors of
// opening and reading name the path.
Result<std::string> HashFileHex(const std::string& path, std::string_view algorithm, const Confinement& confinement);

// The same of a file already open (`shown` names it in messages), read
// from its start whatever its offset: what was written through the
// descriptor, without opening the path again.
Result<std::string> HashOpenFileHex(int fd, const std::string& shown, std::string_view algorithm);

inline Result<std::string> SHA256HexOfFile(const std::string& path, const Confinement& confinement) {
  return HashFileHex(path, "sha256", confinement);
}
inline Result<std::string> SHA512HexOfFile(const std::string& path, const Confinement& confinement) {
  return HashFileHex(path, "sha512", confinement);
}

}  // namespace zolva::files
