// The laptop's Vertex AI settings as the claude route pages use them: what a
// Vertex choice is pre-filled with, saving the pair, and whether sessions
// made now still get a Vertex route. The develop commands implement it.
#pragma once

#include <string>
#include <utility>

#include "base/context.h"
#include "base/result.h"

namespace zolva::develop::attach {

// What the menu pre-fills a Vertex AI choice with, and where each came from
// ("from your Claude Code settings", "from develop.vertex.project", ...).
struct VertexDefaults {
  std::string Project, ProjectFrom, Region, RegionFrom;
};

class VertexSetup {
 public:
  virtual ~VertexSetup() = default;
  virtual VertexDefaults Defaults(const Context& ctx) const = 0;
  // Writes develop.vertex.project and develop.vertex.region.
  virtual Status Save(const std::string& project, const std::string& region) = 0;
  // The configured project, and whether Claude Code is set to Vertex AI.
  virtual std::pair<std::string, bool> Saved() const = 0;
  // Whether a session created now would still get a Vertex route (true
  // when that cannot be told).
  virtual bool NewSessionsVertex(const Context& ctx) const = 0;
  // Save with both empty.
  virtual Status Clear() = 0;
};

}  // namespace zolva::develop::attach
