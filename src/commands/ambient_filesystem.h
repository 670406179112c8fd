// An ambient identity-token source: a token file that CI runners mount.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "signin/engine/ambient.h"

namespace zolva::ambient {

inline constexpr char kFilesystemTokenPath[] = "/var/run/zolvane/zolva/oidc-token";

class FilesystemProvider : public signin::AmbientProvider {
 public:
  std::string path = kFilesystemTokenPath;
  std::string Name() const override { return "filesystem"; }
  // True when the token file exists.
  bool Enabled(const Context& ctx) const override;
  // The file's whole contents, unchanged (a trailing line break included).
  Result<std::string> Provide(const Context& ctx, const std::string& audience) const override;
};

}  // namespace zolva::ambient
