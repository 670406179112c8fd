// Group paths: the names of the organizations and folders above a
// repository (or any UIDP-keyed resource), as a slash-separated path and as
// path-tree nodes. Each listing keeps its own names map; paths are resolved
// once per process.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/groups.h"
#include "primitives/pathtree/pathtree.h"

namespace zolva::images {

// Group identifier to display name.
using NameMap = std::map<std::string, std::string>;

// The registry host of a `platform.registry` value: everything up to and
// including the first "//" removed.
std::string RegistryHost(std::string_view registry);

// The parent identifier of a UIDP (without its last segment), "/" for an
// organization.
std::string ParentID(std::string_view id);

// Why a group's name could not be read, by group identifier.
using UnreadGroups = std::map<std::string, Error>;

// Names every ancestor of `id` (itself first) not yet in `names`: the last
// segment stands in until GetGroup answers. For a listing (`unread` given)
// a group whose name cannot be read, whatever the status, keeps it and its
// failure goes to `unread`: one unreadable group hides no record below it,
// and only an interrupt ends the walk. Without `unread` (a path looked up
// to find one thing by name) only a group that is not found keeps it; any
// other failure ends the walk as the remote-call error.
Status fetchAncestorNames(const Context& ctx, platform::facade::GroupsClient& groups, const std::string& id,
                          NameMap& names, UnreadGroups* unread = nullptr);
// The same walk over any way of reading one group.
using GroupReader = std::function<Result<platform::facade::Group>(const Context&, const std::string& id)>;
Status fetchAncestorNames(const Context& ctx, const GroupReader& read, const std::string& id, NameMap& names,
                          UnreadGroups* unread = nullptr);

// The names of `id`'s ancestry joined from the organization down, memoised
// for the process.
std::string resolveGroupPath(const std::string& id, const NameMap& names);

// Adds (or relabels) the tree node of every ancestor of `id`; an
// organization's node reads the registry host and its name.
Status addGroupPath(pathtree::Tree& tree, const std::string& id, const std::string& registryHost,
                    const NameMap& names);

}  // namespace zolva::images
