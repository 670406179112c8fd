// zolva skills describe: one published skill's metadata from its artifact
// (configuration and manifest annotations), as a field table or JSON. No
// platform client is made; the fetch picks its own credentials.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/gotext.h"
#include "base/timefmt.h"
#include "commands/skills/skills.h"
#include "commands/skills/skills_helpers.h"
#include "commands/skills/skills_install.h"
#include "commands/skills/skills_lookups.h"
#include "commands/skills/skills_pack.h"
#include "frame/argrules.h"
#include "frame/json_value.h"
#include "oci/reference.h"
#include "skills/artifact/artifact.h"
#include "skills/ref.h"

namespace zolva::commands::skills {

namespace {

using ::zolva::skills::Ref;

// Turns a reference into a description and prints it. describeRef() parses the reference, fetches
// the image, checks that it is a skill and fills a jsonDesc from its configuration, manifest
// annotations, digest and size; toJSON() or printDescription() then renders that one record. Empty
// optional fields are left out of both forms. The JSON keeps the stored text of the allowed tools
// and publication date, while the table reformats them for reading.
struct jsonDesc {
  std::string Name, Reference, InstallName, OCIURL, Description, License, Compatibility, AllowedTools, Upstream,
      UpstreamCommit, LicenseSource, Tag, Digest;
  int64_t SizeBytes = 0;
  std::string Published;
};

// A missing annotation and an empty one both come back as "", which the optional fields treat as
// not set.
std::string annotation(const oci::Manifest& m, const std::string& key) {
  auto it = m.annotations.find(key);
  return it == m.annotations.end() ? std::string() : it->second;
}

// Name, reference, install name, URL, description, tag, digest and size are written even when
// empty, so consumers can count on those keys; the others appear only with a value.
JSONValue toJSON(const jsonDesc& d) {
  JSONValue j;
  auto optional = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  j["name"] = d.Name;
  j["reference"] = d.Reference;
  j["install_name"] = d.InstallName;
  j["oci_url"] = d.OCIURL;
  j["description"] = d.Description;
  optional("license", d.License);
  optional("compatibility", d.Compatibility);
  optional("allowed-tools", d.AllowedTools);
  optional("upstream", d.Upstream);
  optional("upstream_commit", d.UpstreamCommit);
  optional("license_source", d.LicenseSource);
  j["tag"] = d.Tag;
  j["digest"] = d.Digest;
  j["size_bytes"] = d.SizeBytes;
  optional("published", d.Published);
  return j;
}

// A date that isn't valid RFC 3339 is shown as stored, so an odd annotation doesn't make the
// command fail.
std::string publishedText(const std::string& stored) {
  Result<Time> t = ParseRFC3339(stored);
  return t.ok() ? humanizeTime(*t) : stored;
}

Status printDescription(const Impl& impl, const jsonDesc& d) {
  std::vector<std::pair<std::string, std::string>> rows = {{"Display Name", d.Name},
                                                           {"Reference", d.Reference},
                                                           {"Install Name", d.InstallName},
                                                           {"OCI URL", d.OCIURL},
                                                           {"Description", d.Description}};
  // Takes the stored value and the shown text separately: the first decides whether there is a
  // row, the second is what the row says.
  auto optional = [&](const char* label, const std::string& v, const std::string& shown) {
    if (!v.empty()) rows.emplace_back(label, shown);
  };
  optional("License", d.License, d.License);
  optional("Compatibility", d.Compatibility, d.Compatibility);
  optional("Allowed Tools", d.AllowedTools, prettyAllowedTools(d.AllowedTools));
  optional("Upstream", d.Upstream, d.Upstream);
  optional("Upstream Commit", d.UpstreamCommit, d.UpstreamCommit);
  optional("License Source", d.LicenseSource, d.LicenseSource);
  rows.emplace_back("Tag", d.Tag);
  rows.emplace_back("Digest", d.Digest);
  rows.emplace_back("Size", humanBytes(d.SizeBytes));
  optional("Published", d.Published, publishedText(d.Published));
  return printFieldTable(impl, rows);
}

// Stops at the first failing step, each wrapped with its own context, so a jsonDesc is returned
// only when everything could be read.
Result<jsonDesc> describeRef(const Context& ctx, Impl& impl, const std::string& arg) {
  Result<Ref> ref = ::zolva::skills::ParseRef(arg);
  if (!ref.ok()) return Wrap(ref.error(), "invalid reference");
  oci::ParseOptions po;
  // Has to be set before parsing, as the options are an input to ParseReference.
  po.insecure = skillsInsecure();
  Result<oci::Reference> full = oci::ParseReference(ref->FullRef(), po);
  if (!full.ok()) return Wrap(full.error(), "parsing OCI reference");
  Result<FetchedSkill> fetched = fetchSkillImageWithOptions(ctx, impl, *full);
  if (!fetched.ok()) return Wrap(fetched.error(), "fetching skill");
  // A reference into fetched, which therefore has to stay in scope until the last read of the
  // image.
  oci::Image& image = *fetched->image;
  // Comes before the configuration is parsed, so an image of another kind is reported as such and
  // not as a bad configuration.
  ZOLVA_RETURN_IF_ERROR(requireSkillArtifact(image, arg));
  Result<oci::Manifest> m = image.Manifest();
  if (!m.ok()) return Wrap(m.error(), "reading manifest");
  ZOLVA_ASSIGN_OR_RETURN(::zolva::skills::artifact::Config config, ::zolva::skills::artifact::ParseConfigBlob(image));
  Result<oci::Hash> digest = image.Digest();
  if (!digest.ok()) return Wrap(digest.error(), "computing digest");
  Result<int64_t> size = image.Size();
  if (!size.ok()) return Wrap(size.error(), "computing size");
  jsonDesc d;
  d.Name = config.Name;
  d.Reference = ref->Name();
  d.InstallName = ref->InstallName();
  d.OCIURL = ref->FullRef();
  d.Description = config.Description;
  d.License = config.License;
  d.Compatibility = config.Compatibility;
  d.AllowedTools = config.AllowedTools;
  d.Upstream = annotation(*m, "dev.zolvane.skill.name");
  d.UpstreamCommit = annotation(*m, "dev.zolvane.skill.commit-sha");
  d.LicenseSource = annotation(*m, "dev.zolvane.skill.license-path");
  std::string version = annotation(*m, "org.opencontainers.image.version");
  // The version recorded in the manifest wins over the tag asked for: describing "lint:latest" on
  // an image annotated "1.4.0" reports the tag 1.4.0. Without the annotation the reference's own
  // tag is used.
  d.Tag = version.empty() ? ref->Tag : version;
  d.Digest = digest->String();
  d.SizeBytes = *size;
  d.Published = annotation(*m, "org.opencontainers.image.created");
  // The Unix epoch is treated as no date; cleared here, it disappears from both the JSON and the
  // table.
  if (d.Published == "1970-01-01T00:00:00Z") d.Published.clear();
  return d;
}

}  // namespace

// "Read, ,Write" becomes "Read, Write". Parentheses get no special treatment, so "Bash(a,b)"
// becomes "Bash(a, b)".
std::string prettyAllowedTools(std::string_view text) {
  std::vector<std::string> pieces;
  for (const std::string& piece : gotext::Split(text, ",")) {
    std::string trimmed = gotext::TrimSpace(piece);
    if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
  }
  return gotext::Join(pieces, ", ");
}

std::unique_ptr<cli::Command> SkillsDescribe() {
  // An outer box shared by both callbacks: it starts empty because the Impl needs the command's
  // context and streams, and pre_run fills it before run dereferences it.
  auto impl = std::make_shared<std::unique_ptr<Impl>>();
  auto cmd = std::make_unique<cli::Command>("describe <ref>", "Show metadata for a published skill.");
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    *impl = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(jsonDesc d, describeRef(c.GetContext(), **impl, args[0]));
    // Any output format other than "json" falls through to the table.
    if ((*impl)->OutputFormat == "json") return (*impl)->PrintJSON(toJSON(d));
    return printDescription(**impl, d);
  };
  return cmd;
}

}  // namespace zolva::commands::skills
