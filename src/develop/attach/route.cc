/*
 * Moves a session's claude route between the Anthropic API and Vertex AI and words the outcome.
 * writeRoute sends the change, then judges a failure by its code and by a fresh read of the
 * session. The two note functions extend its message once the laptop's own setting has been saved
 * or cleared. Text from errors, routes and defaults passes SanitizeStripNewlines before it is
 * shown, so it adds no line break to a hint or note.
 */
#include "develop/attach/route.h"

#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "develop/attach/attach.h"
#include "develop/creds/creds.h"
#include "develop/forwarding/consent.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

namespace {

using style::SanitizeStripNewlines;

constexpr char kRestartLine[] =
    "claude: Claude Code already running in the session keeps the old provider and its next request fails; /exit it "
    "and run claude --continue to pick up where you left off.";

// No route stands for the Anthropic API, so it matches only a session without a Vertex entry;
// otherwise project and region must both be equal.
bool sameRoute(const sv1::Session& s, const std::optional<sv1::ClaudeVertex>& route) {
  if (!route) return !s.has_claude_vertex();
  return s.has_claude_vertex() && s.claude_vertex().project() == route->project() &&
         s.claude_vertex().region() == route->region();
}

}  // namespace

const std::vector<std::string>& vertexRegions() {
  static const std::vector<std::string> regions = {"global", "us-east5", "europe-west1", "asia-southeast1", "us", "eu"};
  return regions;
}

Status checkVertex(const std::string& project, const std::string& region) {
  // The fill-in values let one half be checked while the other is still empty: project "p1" with
  // no region is validated as p1 and global.
  sv1::ClaudeVertex v;
  v.set_project(project.empty() ? "project" : project);
  v.set_region(region.empty() ? "global" : region);
  return forwarding::ValidateVertex(&v);
}

VertexDefaults withRegion(VertexDefaults d) {
  if (d.Region.empty()) {
    d.Region = "global";
    d.RegionFrom = "default; pick a region with the Claude models you use";
  }
  return d;
}

std::pair<std::string, std::string> claudeSwitchItem(const sv1::Session& session, const VertexDefaults& defaults,
                                                     const std::string& claudeHere) {
  // The item offers the opposite of the current route, so the laptop's Vertex defaults matter only
  // for a session that is not on Vertex yet.
  if (session.has_claude_vertex()) return {"Use Anthropic…", claudeHere};
  if (defaults.Project.empty()) return {"Use Vertex AI…", "no Google Cloud project found here; set one"};
  return {"Use Vertex AI…", SanitizeStripNewlines(defaults.Project + " / " + defaults.Region + " (" +
                                                  defaults.ProjectFrom + ")")};
}

RouteWritten writeRoute(const Context& ctx, platform::sandbox::SessionsClient& client, const std::string& name,
                        const std::optional<sv1::ClaudeVertex>& route, sv1::Session& current,
                        const Refresh& refresh, const Narrate& narrate) {
  // The limit covers the write alone: the refresh below runs on ctx, so a write that used up its
  // 75 s still leaves the session readable.
  auto [wctx, cancel] = WithTimeout(ctx, std::chrono::seconds(75));
  Result<sv1::Session> written = writeClaudeRoute(wctx, client, name, route, sv1::ConsentChange::MENU);
  cancel();
  bool unswitched = false;
  std::string why;
  if (written.ok()) {
    current = *written;
  } else {
    why = SanitizeStripNewlines(statusMessage(written.error()));
    Result<sv1::Session> again = refresh(ctx);
    if (again.ok()) current = *again;
    // Only Unavailable can mean that the route was stored but the guest has not switched; any
    // other code is a plain failure. The test comes after the refresh so that a successful read
    // updates current on this way out too.
    if (statusCode(written.error()) != rpccode::kUnavailable) return {"could not switch claude: " + why, false};
    if (!again.ok()) {
      return {"could not confirm the claude switch: " + SanitizeStripNewlines(again.error().Message()), false};
    }
    // The session read back decides: asking for p1/us and reading p1/us counts as done, with a
    // remark on the guest, while reading p1/eu is a failure.
    if (!sameRoute(*again, route)) return {"could not switch claude: " + why, false};
    unswitched = true;
  }
  std::string message = route ? "claude now uses Vertex AI (" + SanitizeStripNewlines(route->project()) + ", " +
                                    SanitizeStripNewlines(route->region()) + ")."
                              : "claude now uses the Anthropic API.";
  if (narrate) {
    narrate(message);
    if (unswitched) narrate("claude: the session's running guest has not switched yet: " + why);
    narrate(kRestartLine);
  }
  if (unswitched) message += " Its running guest has not switched yet.";
  return {message, true};
}

std::string vertexSavedNote(const std::string& message, const Status& saved) {
  // The route is already written at this point, so a failed save is added to the message instead
  // of replacing it.
  if (!saved.ok()) {
    return message + "; saving develop.vertex.project/region failed: " + SanitizeStripNewlines(saved.error().Message());
  }
  return message + " New sessions use it too.";
}

std::string anthropicClearedNote(const std::string& message, const Status& cleared, bool claudeCodeVertex,
                                 bool newSessionsVertex, const Narrate& narrate) {
  if (!cleared.ok()) {
    return message + "; clearing develop.vertex.project/region failed: " +
           SanitizeStripNewlines(cleared.error().Message());
  }
  // Tested before the missing login, so when both flags are true the note names the Claude Code
  // setting as the cause.
  if (claudeCodeVertex) {
    if (narrate) {
      narrate("claude: develop.vertex.project is cleared, but this laptop's Claude Code is set to Vertex AI "
              "(CLAUDE_CODE_USE_VERTEX), so new sessions still use Vertex AI until it is unset.");
    }
    return message + " New sessions still use Vertex AI: your Claude Code here is set to it.";
  }
  if (!newSessionsVertex) return message + " New sessions use it too.";
  if (narrate) {
    narrate("claude: develop.vertex.project is cleared, but there is no Claude login on this laptop, so new sessions "
            "still use Vertex AI in your Google credentials' project until you run claude and log in.");
  }
  return message + " New sessions still use Vertex AI: there is no Claude login here, so they follow your Google "
                   "credentials' project.";
}

}  // namespace zolva::develop::attach
