// The image-inspection tools: configuration, digest, history, SBOM
// comparisons and package lists, a file inside an image, and a search of
// an earlier build's log. Process-wide instances shared by every session.
#pragma once

#include <string>

#include "agent/analysis/sbom.h"
#include "agent/cache/cache.h"
#include "agent/tools/tool.h"

namespace zolva::agent::tools {

inline constexpr int kMaxGrepMatches = 50;
inline constexpr size_t kMaxGrepBytes = 20480;

// Tools that may hold an engine client and an image cache of their own;
// without them the shared ones are used.
class ImageTool : public Tool {
 public:
  explicit ImageTool(docker::ClientPtr client = nullptr, cache::Cache* image_cache = nullptr)
      : client_(std::move(client)), cache_(image_cache) {}

 protected:
  cache::Cache& imageCache() const { return cache_ ? *cache_ : GetSharedImageCache(); }
  docker::ClientPtr client_;
  cache::Cache* cache_;
};

class GetImageConfigTool : public ImageTool {
 public:
  using ImageTool::ImageTool;
  std::string Name() const override { return "get_image_config"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class GetImageDigestTool : public ImageTool {
 public:
  using ImageTool::ImageTool;
  std::string Name() const override { return "get_image_digest"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class GetImageHistoryTool : public ImageTool {
 public:
  using ImageTool::ImageTool;
  std::string Name() const override { return "get_image_history"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class ReadFileTool : public ImageTool {
 public:
  using ImageTool::ImageTool;
  std::string Name() const override { return "read_file"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class SBOMTool : public Tool {
 public:
  explicit SBOMTool(analysis::SBOMCache& sboms) : sboms_(sboms) {}

 protected:
  analysis::SBOMCache& sboms_;
};

class CompareLayersTool : public SBOMTool {
 public:
  using SBOMTool::SBOMTool;
  std::string Name() const override { return "compare_layers"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class ListPackagesTool : public SBOMTool {
 public:
  using SBOMTool::SBOMTool;
  std::string Name() const override { return "list_packages"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class GrepBuildLogsTool : public Tool {
 public:
  std::string Name() const override { return "grep_build_logs"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

// "sha256:" and 64, or "sha512:" and 128, lower-case hexadecimal digits.
bool isManifestDigest(const std::string& s);

}  // namespace zolva::agent::tools
