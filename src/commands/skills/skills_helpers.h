// What the skills commands share: the --group split, the skills-only
// reference check, the platform token presented to exactly one registry
// host, the token-or-anonymous fetch and tag listing, the missing-tag and
// folder hints, and the public-puller switch for the public organizations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "frame/interactive.h"
#include "oci/image.h"
#include "oci/keychain.h"
#include "oci/reference.h"
#include "oci/remote.h"
#include "skills/ref.h"

namespace zolva::platform::facade {
class Clients;
}

namespace zolva::commands::skills {

// The public skill organizations: read with the public puller, no uploads.
bool isPublicSkillsOrg(std::string_view org);

// Plain HTTP to the skills registries only when ZOLVA_SKILLS_INSECURE is
// exactly "true", read at each use.
bool skillsInsecure();

struct GroupSplit {
  std::string org, folderPath;
};
Result<GroupSplit> splitSkillsGroup(std::string_view group);

Status requireSkillsNamespace(std::string_view verb, const ::zolva::skills::Ref& ref);

// "_token" and `token` for exactly `host`, anonymous for every other.
oci::KeychainPtr registryHostKeychain(std::string host, std::string token);

bool isRegistryAuthError(const Error& err);
bool isManifestNotFound(const Error& err);

struct FetchedSkill {
  oci::ImagePtr image;
  oci::remote::Options options;  // the credentials that worked, for further requests
};
Result<FetchedSkill> fetchSkillImageWithOptions(const Context& ctx, Impl& impl, const oci::Reference& ref);

// A skill reference's full OCI form (plain HTTP only under
// ZOLVA_SKILLS_INSECURE), fetched; a failure becomes the missing-tag or
// folder hint when one applies, else "<failure>: <cause>".
struct FetchedRef {
  oci::Reference full;
  FetchedSkill fetched;
};
Result<FetchedRef> fetchSkillRef(const Context& ctx, Impl& impl, const ::zolva::skills::Ref& ref,
                                 std::string_view failure);

Result<std::vector<std::string>> listSkillTags(const Context& ctx, Impl& impl, const oci::Repository& repo);

// A message for a fetch that failed because the tag is missing (naming the
// published tags) or because the reference names a folder; no error when
// neither applies or a lookup fails.
Error tagNotFoundError(const Context& ctx, Impl& impl, const oci::Repository& repo, const ::zolva::skills::Ref& ref,
                       const Error& fetchErr);
Error folderRefHint(const Context& ctx, Impl& impl, const Error& fetchErr, const ::zolva::skills::Ref& ref);

struct FolderLookup {
  std::string repoName;
  bool isFolder = false;
};
FolderLookup resolveSkillFolder(const Context& ctx, platform::facade::Clients& clients,
                                const ::zolva::skills::Ref& ref);
// The first child group of `parent` named exactly `name`; empty when none.
Result<std::string> folderViaGroups(const Context& ctx, platform::facade::Clients& clients, const std::string& parent,
                                    const std::string& name);

// On a terminal, the skills documents the organization has not accepted
// are asked for; without one nothing is looked at.
Status acceptTermsOnTerminal(const Context& ctx, Impl& impl, const std::string& orgID);

// The command's Interactive with its platform clients loaded (an error
// aborts the command), accepting `formats`, its organization picker limited
// to organizations.
std::unique_ptr<Interactive> orgsOnlyInteractive(cli::Command& cmd, const std::vector<std::string>& formats = {});
// The same in two steps, for a command that may finish without the
// platform: the Interactive alone, then its clients when they are needed.
std::unique_ptr<Interactive> clientlessInteractive(cli::Command& cmd, const std::vector<std::string>& formats = {});
void loadOrgsOnlyClients(cli::Command& cmd, Interactive& impl);

// A two-column "Field"/"Value" table, values cleaned and wrapped to the
// terminal (its width less 20, at least 40).
Status printFieldTable(const Impl& impl, const std::vector<std::pair<std::string, std::string>>& rows);

// Replaces `impl` by one whose tokens are the public puller's; nothing
// changes when the environment has no public-puller identity.
Status assumePublicPuller(const Context& ctx, std::unique_ptr<Impl>& impl);

}  // namespace zolva::commands::skills
