/*
 * Turns slash-separated group ids into readable names, paths and tree nodes. fetchAncestorNames
 * fills a NameMap through a reader; resolveGroupPath and addGroupPath then take their labels from
 * such a map, so it has to be filled first for real names to show. An id without an entry is shown
 * by its last segment.
 */
#include "images/grouppath.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/gopath.h"
#include "base/rpc_status.h"
#include "base/sanitize.h"
#include "frame/logger.h"
#include "frame/zolverr.h"
#include "primitives/uidp/uidp.h"

namespace zolva::images {

namespace {

// path.Base: trailing "/" dropped, "/" when nothing remains, "." for "".
std::string base(std::string_view id) {
  if (id.empty()) return ".";
  while (id.size() > 1 && id.back() == '/') id.remove_suffix(1);
  // The loop above stops at one byte, so "/" can remain; the cut below would turn it into an empty
  // string.
  if (id == "/") return "/";
  size_t slash = id.rfind('/');
  return std::string(slash == std::string_view::npos ? id : id.substr(slash + 1));
}

std::string nameOf(const std::string& id, const NameMap& names) {
  auto it = names.find(id);
  return it != names.end() ? it->second : base(id);
}

std::string joinPath(std::string_view a, std::string_view b) {
  // An empty side adds no separator, so a path started from "" does not gain a leading slash.
  if (a.empty()) return b.empty() ? "" : gopath::Clean(b);
  if (b.empty()) return gopath::Clean(a);
  return gopath::Clean(std::string(a) + "/" + std::string(b));
}

}  // namespace

std::string RegistryHost(std::string_view registry) {
  size_t at = registry.find("//");
  return std::string(at == std::string_view::npos ? registry : registry.substr(at + 2));
}

// "a/b/c" gives "a/b", and an id without a slash, such as "a", gives "/".
std::string ParentID(std::string_view id) {
  size_t slash = id.rfind('/');
  if (slash == std::string_view::npos) return "/";
  return std::string(id.substr(0, slash));
}

Status fetchAncestorNames(const Context& ctx, platform::facade::GroupsClient& groups, const std::string& id,
                          NameMap& names, UnreadGroups* unread) {
  GroupReader read = [&groups](const Context& c, const std::string& group) { return groups.GetGroup(c, group); };
  return fetchAncestorNames(ctx, read, id, names, unread);
}

Status fetchAncestorNames(const Context& ctx, const GroupReader& read, const std::string& id, NameMap& names,
                          UnreadGroups* unread) {
  for (const std::string& ancestor : uidp::Ancestry(id)) {
    // An id already in the map is not read again, whether its entry came from a read or is the
    // fallback of a failed one.
    if (names.count(ancestor)) continue;
    names[ancestor] = base(ancestor);
    Result<platform::facade::Group> group = read(ctx, ancestor);
    if (group.ok()) {
      // Names are shown in trees, tables and terse lines: never raw.
      names[ancestor] = style::SanitizeStripNewlines(group->Name);
      continue;
    }
    // Checked before the failure is judged, so a cancelled call ends the walk and is not recorded
    // as an unreadable group.
    if (ctx.Done()) return ctx.Err();
    std::optional<RpcStatus> status = FindRpcStatus(group.error());
    // Without an unread map only a not-found group is tolerated and other failures end the walk.
    // With one, every failure is noted there, not-found included, and the walk goes on.
    if (!unread && !(status && status->code == rpccode::kNotFound)) return zolverr::Proto(group.error());
    logging::DebugContext(ctx, "group name not readable, using UIDP base", "group", ancestor, "error",
                          group.error().Message());
    if (unread) unread->emplace(ancestor, group.error());
  }
  return OkStatus();
}

std::string resolveGroupPath(const std::string& id, const NameMap& names) {
  static std::mutex mu;
  static std::map<std::string, std::string> memo;
  std::lock_guard<std::mutex> held(mu);
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  std::vector<std::string> ancestry = uidp::Ancestry(id);
  // A prefix sorts before the longer string, so "a" comes before "a/b" and the path grows from the
  // root down.
  std::sort(ancestry.begin(), ancestry.end());
  std::string path;
  for (const std::string& ancestor : ancestry) path = joinPath(path, nameOf(ancestor, names));
  memo[id] = path;
  return path;
}

Status addGroupPath(pathtree::Tree& tree, const std::string& id, const std::string& registryHost,
                    const NameMap& names) {
  for (const std::string& ancestor : uidp::Ancestry(id)) {
    std::string label = nameOf(ancestor, names);
    // Only a root id, one without a slash, carries the host: "team" on "host" is labelled
    // "host/team".
    if (ancestor.find('/') == std::string::npos) label = joinPath(registryHost, label);
    // Ids with common ancestors meet the same nodes again, so an existing node is relabelled
    // instead of added twice.
    Status s = tree.Contains(ancestor) ? tree.Update(ancestor, label, "") : tree.Add(ancestor, label, "");
    if (!s.ok()) return s;
  }
  return OkStatus();
}

}  // namespace zolva::images
