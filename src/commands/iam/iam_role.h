// What the role family shares with other IAM families: the word wrap of
// table cells, and capability names split into resources and actions.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva {
class Interactive;
}  // namespace zolva

namespace zolva::commands::iam {

// Asks before a change: `message`, then the default question with yes as the
// default (3 attempts; no question under --yes). A declined answer ends the
// command with status 0 and no further output.
Status confirmChange(Interactive& in, const std::string& message);

// Greedy word wrap at `width` bytes: a shorter text (or any text when the
// width is below 1) is kept; otherwise line breaks read as spaces, every
// line but the last is padded to the width, and a word longer than the
// width has a line of its own.
std::string wrap(std::string_view text, int width);

// Resource to its actions, in the order of `names` ("repo.internal.admin":
// resource "repo.internal", action "admin"); a name without "." is its own
// resource with one empty action.
std::map<std::string, std::vector<std::string>> capabilitiesByResource(const std::vector<std::string>& names);

struct ActionsAndResources {
  std::set<std::string> actions, resources;
};
// The resources and actions of `names`; a name without "." adds a resource only.
ActionsAndResources GetActionsAndResources(const std::vector<std::string>& names);

}  // namespace zolva::commands::iam
