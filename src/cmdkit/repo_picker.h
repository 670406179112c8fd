// The repository and tag pickers: a repository named by identifier or by
// name under an organization or folder, a tag by name within a repository,
// or either picked from a list when nothing was given. Tags that only carry
// signatures, attestations or SBOMs beside an image are never offered and
// never accepted.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "platform/facade/groups.h"
#include "platform/facade/repos.h"

namespace zolva {
class Impl;
}  // namespace zolva

namespace zolva::interactive {

class Repo {
 public:
  virtual ~Repo() = default;
  // One repository picked from those under `parent` (a UIDP, or empty for
  // every repository the caller can see).
  virtual Result<platform::facade::Repo> Select(const Context& ctx, std::string_view prompt, std::string_view parent,
                                                bool recursive) = 0;
  // The one repository `value` names: an identifier, else a name under
  // `parent` (identifier, path or name of a group; empty: anywhere).
  virtual Result<platform::facade::Repo> Validate(const Context& ctx, std::string_view parent, std::string_view value,
                                                  bool recursive) = 0;
  // Validate a non-empty value, else Select ("invalid selection", 600, on failure).
  virtual Result<platform::facade::Repo> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                          std::string_view parent, std::string_view value,
                                                          bool recursive) = 0;
};

class Tag {
 public:
  virtual ~Tag() = default;
  virtual Result<std::string> Select(const Context& ctx, std::string_view prompt, std::string_view repoID) = 0;
  virtual Result<std::string> Validate(const Context& ctx, std::string_view repoID, std::string_view name) = 0;
  virtual Result<std::string> ValidateOrSelect(const Context& ctx, std::string_view prompt, std::string_view repoID,
                                               std::string_view value) = 0;
};

// The tag names of a repository (with `name` given, only that name), as
// the first-generation registry lists them.
using TagNames =
    std::function<Result<std::vector<std::string>>(const Context&, const std::string& repoID, const std::string& name)>;

// `in` feeds the list selector, `out` gets the notes and the drawing; both
// must outlive the picker.
std::shared_ptr<Repo> NewRepo(std::shared_ptr<platform::facade::ReposClient> repos,
                              std::shared_ptr<platform::facade::GroupsClient> groups, std::istream& in,
                              printable::Writer out);
std::shared_ptr<Tag> NewTag(TagNames names, std::istream& in, printable::Writer out);
// The pickers over the command's loaded facade, its input and error stream.
std::shared_ptr<Repo> NewRepoForImpl(const Impl& impl);
std::shared_ptr<Tag> NewTagForImpl(const Impl& impl);

// Keeps the tags whose names end in none of ".sbom", ".att" and ".sig".
std::vector<std::string> filterImageTags(const std::vector<std::string>& tags);

Result<platform::facade::Repo> SelectRepo(const std::vector<platform::facade::Repo>& repos, std::string_view prompt,
                                          std::istream& in, printable::Writer out, bool recursive);
Result<std::string> SelectTag(const std::vector<std::string>& tags, std::string_view prompt, std::istream& in,
                              printable::Writer out);

}  // namespace zolva::interactive
