// The Vertex AI setup the session menu's claude route pages use, and the
// readers of the gcloud configuration behind it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "develop/attach/vertex.h"

namespace zolva::commands::develop {

namespace attach = ::zolva::develop::attach;

class developImpl;

// The interface is the attach engine's; its route pages use it.
using attach::VertexDefaults;
using attach::VertexSetup;

class vertexSetup final : public VertexSetup {
 public:
  explicit vertexSetup(developImpl* dev) : dev_(dev) {}
  VertexDefaults Defaults(const Context& ctx) const override;
  Status Save(const std::string& project, const std::string& region) override;
  std::pair<std::string, bool> Saved() const override;
  bool NewSessionsVertex(const Context& ctx) const override;
  Status Clear() override;

 private:
  developImpl* dev_;
};

// The value of `key` in `[section]` of an INI text (exact names; the first
// line wins); empty when absent or a line is over 64 KiB.
std::string iniValue(std::string_view contents, std::string_view section, std::string_view key);
// gcloud's core/project: the environment, else the active configuration's
// file read inside the configurations folder only.
std::string gcloudProject();
// Writes develop.vertex.project, then develop.vertex.region.
Status saveVertexConfig(const std::string& project, const std::string& region);

}  // namespace zolva::commands::develop
