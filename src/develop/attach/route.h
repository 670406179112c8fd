// Switching a session's claude endpoint between the Anthropic API and
// Claude on Vertex AI, without the pages around it: validating what is
// typed, writing the route with the menu as the change's channel, telling
// apart a plane that stored the route but whose guest has not switched, and
// the texts of the switch item and of saving or clearing the laptop's
// configured project and region.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "develop/attach/vertex.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::platform::sandbox {
class SessionsClient;
}  // namespace zolva::platform::sandbox

namespace zolva::develop::attach {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// The regions the chooser offers, in order, before "Other…".
const std::vector<std::string>& vertexRegions();

// The project and region as the route would carry them; an empty project
// and an empty region are accepted (they stand for "project" and "global").
Status checkVertex(const std::string& project, const std::string& region);

// The laptop's defaults with an empty region made "global".
VertexDefaults withRegion(VertexDefaults d);

// The switch item of the claude row: (label, hint). `claudeHere` describes
// the laptop's Claude credential.
std::pair<std::string, std::string> claudeSwitchItem(const sv1::Session& session, const VertexDefaults& defaults,
                                                     const std::string& claudeHere);

struct RouteWritten {
  std::string message;
  bool done = false;
};
using Refresh = std::function<Result<sv1::Session>(const Context&)>;
using Narrate = std::function<void(const std::string&)>;

// Writes the route (none: the Anthropic API) with a 75 s limit. `current`
// becomes the session the plane returned, or the one read again after a
// failure. `narrate` (may be absent) gets the narration lines.
RouteWritten writeRoute(const Context& ctx, platform::sandbox::SessionsClient& client, const std::string& name,
                        const std::optional<sv1::ClaudeVertex>& route, sv1::Session& current,
                        const Refresh& refresh, const Narrate& narrate);

// The result of "and new ones" on the Vertex page after the write: saved,
// or the save's failure.
std::string vertexSavedNote(const std::string& message, const Status& saved);
// The same on the Anthropic page after clearing: `claudeCodeVertex` is the
// laptop's Claude Code setting, `newSessionsVertex` what a new session
// would get.
std::string anthropicClearedNote(const std::string& message, const Status& cleared, bool claudeCodeVertex,
                                 bool newSessionsVertex, const Narrate& narrate);

}  // namespace zolva::develop::attach
