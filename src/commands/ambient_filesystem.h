// An ambient identity-token source: a token file that CI runners mount.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zolva::ambient {

inline constexpr char kFilesystemTokenPath[] = "/var/run/zolvane/zolva/oidc-token";

struct FilesystemProvider {
  std::string path = kFilesystemTokenPath;
  std::string Name() const { return "filesystem"; }
  // True when the token file exists.
  bool Enabled(const Context& ctx) const;
  // The file's whole contents, unchanged (a trailing line break included).
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const;
};

}  // namespace zolva::ambient
