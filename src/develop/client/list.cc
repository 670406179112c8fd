/*
 * Turns sessions and their consent changes into table rows and JSON. Headers and rows are built by
 * separate functions that share only the wide and all flags, so a column changed in one must
 * change at the same position in the other. Consent changes have a compact form for tables and a
 * fuller one for JSON, and the two treat absent values differently.
 */
#include "develop/client/list.h"

#include <algorithm>

#include "develop/client/summary.h"

#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop {
namespace {

using platform::sandbox::EnumName;

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

std::string trailSource(const sv1::ConsentChange& c) {
  if (c.old_source() == c.new_source()) return EnumName(c.new_source());
  return EnumName(c.old_source()) + " \u2192 " + EnumName(c.new_source());
}

std::string trailScope(const sv1::ConsentChange& c) {
  // Keeps what follows the first equals sign: "a=b=c" gives "b=c". A scope without one, or with
  // nothing after it, gives a dash.
  size_t eq = c.scope().find('=');
  if (eq == std::string::npos || eq + 1 == c.scope().size()) return "-";
  return c.scope().substr(eq + 1);
}

std::string trailVia(const sv1::ConsentChange& c) {
  // Empty rather than the name of the unspecified value, so that ToJSON leaves the key out.
  return c.via() == sv1::ConsentChange::VIA_UNSPECIFIED ? "" : EnumName(c.via());
}

}  // namespace

std::vector<std::string> ListColumns(bool wide, bool all) {
  std::vector<std::string> cols = {"NAME", "BRANCH", "STATE", "LAST USED"};
  // OWNER goes in right after NAME. With both flags set there are nine columns, the four wide ones
  // last.
  if (all) cols.insert(cols.begin() + 1, "OWNER");
  if (wide) cols.insert(cols.end(), {"HEAD", "ENV", "DIRECTORY", "SHARED"});
  return cols;
}

std::vector<std::string> ListRow(const sv1::Session& s, const Time& now, bool wide, bool all) {
  std::vector<std::string> row = {Label(s), s.branch().empty() ? Short(s.head()) : s.branch(), StateLine(s, now),
                                  lastUsed(s, now)};
  if (all) {
    std::string owner = s.git_identity().email();
    // The Git email is preferred, then the session's owner, then a dash.
    if (owner.empty()) owner = s.owner();
    row.insert(row.begin() + 1, orDash(owner));
  }
  if (wide) {
    // Strips the leading word for the narrow column. Environment must keep that 12-character
    // prefix, because substr throws when the text is shorter.
    std::string env = Environment(s).substr(std::string("environment ").size());
    row.insert(row.end(), {Short(s.head()), env, s.has_workspace() ? orDash(s.workspace().label()) : "-",
                           orDash(SharedLine(s))});
  }
  return row;
}

// Newest first, with never-used sessions at the end. Times of 100 s + 5 ns, 100 s + 2 ns and 99 s
// come out in that order, and ties keep the order they came in.
void SortByLastUsed(std::vector<sv1::Session>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(), [](const sv1::Session& a, const sv1::Session& b) {
    Time ua = usedAt(a), ub = usedAt(b);
    if (ua.set != ub.set) return ua.set;
    return ua.sec > ub.sec || (ua.sec == ub.sec && ua.nsec > ub.nsec);
  });
}

std::vector<std::vector<std::string>> TrailRows(const std::vector<sv1::ConsentChange>& changes) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : changes) {
    // A change without a time is shown as the epoch, 1970-01-01T00:00:00Z, whereas Trail passes
    // null and gets an empty string.
    google::protobuf::Timestamp epoch;
    rows.push_back({rfc3339(c.has_time() ? &c.time() : &epoch), c.hostname(), trailSource(c), trailScope(c),
                    c.actor(), std::to_string(c.revision())});
  }
  return rows;
}

std::vector<TrailEntry> Trail(const std::vector<sv1::ConsentChange>& changes) {
  std::vector<TrailEntry> out;
  for (const auto& c : changes)
    out.push_back({rfc3339(c.has_time() ? &c.time() : nullptr), c.hostname(), EnumName(c.old_source()),
                   EnumName(c.new_source()), c.scope(), c.actor(), c.revision(), trailVia(c)});
  return out;
}

// The ordered type keeps keys in the order they are set here. Only scope and via are left out when
// empty; the other keys appear even with an empty value.
nlohmann::ordered_json ToJSON(const TrailEntry& e) {
  nlohmann::ordered_json j;
  j["time"] = e.Time;
  j["hostname"] = e.Hostname;
  j["old_source"] = e.Old;
  j["new_source"] = e.New;
  if (!e.Scope.empty()) j["scope"] = e.Scope;
  j["actor"] = e.Actor;
  j["revision"] = e.Revision;
  if (!e.Via.empty()) j["via"] = e.Via;
  return j;
}

}  // namespace zolva::develop
