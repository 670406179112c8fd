// The reference text of the `vms` commands: a group path, a repository
// name and a tag or digest ("org1/team/vm1:latest", "org1/", "vm1@sha256:…").
#pragma once

#include <string>
#include <string_view>

namespace zolva::commands::vms {

struct Reference {
  std::string Parent;  // everything before the last "/": a group path or id
  std::string Repo;
  std::string Tag;
  std::string Digest;
};

// Never fails: every text reads as some reference. A bare word names a
// group; a name holding both a tag and a digest keeps both.
Reference ParseReference(std::string_view text);

}  // namespace zolva::commands::vms
