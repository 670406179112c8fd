// Skill references ("org/folder/name:tag", "org/name@sha256:...", with the
// skills or uploads host in front or none) and their writers, and the two
// registry hosts that hold skills.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::skills {

struct Ref {
  std::string Org;
  std::vector<std::string> Path;  // folders, then the skill's own name
  std::string Tag;                // "latest" when neither tag nor digest is written
  std::string Digest;             // "sha256:..." as written
  std::string Registry;           // the uploads host when written in front

  // "org/a/b".
  std::string Name() const;
  // The last element of Path.
  std::string Leaf() const;
  // Display form without host: Name, then "@digest", or ":tag" unless the
  // tag is empty or "latest".
  std::string String() const;
  // What the registry client is given: host/org/path and "@digest" or
  // ":tag" (":latest" when the tag is empty).
  std::string FullRef() const;
  // Flat name for local folders: "org-a-b", led by the uploads host with
  // dashes for dots when Registry is set.
  std::string InstallName() const;
};

Result<Ref> ParseRef(std::string_view text);

// The skills registry host (published, hardened skills).
std::string Host();

}  // namespace zolva::skills

namespace zolva::uploads {

// The uploads registry host (what users push before hardening).
std::string Host();

}  // namespace zolva::uploads
