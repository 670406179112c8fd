// Reading and writing the configuration's YAML form.
#include <yaml-cpp/yaml.h>

#include "base/gotext.h"
#include "base/url.h"
#include "images/build/architecture.h"
#include "images/build/configuration.h"
#include "images/build/diff.h"
#include "images/build/yaml_write.h"

namespace zolva::build {

namespace yr = yamlread;

namespace {

using Reader = std::function<Status(const yaml::Node&)>;

// A strict or lenient record reader over a table of member readers.
Status record(const yaml::Node& node, std::string_view type, bool strict,
              std::initializer_list<std::pair<std::string_view, Reader>> members,
              const yr::FieldReader& extra = {}) {
  // A key found in the table is read and reported as taken with `true`. Any other key goes to
  // `extra`, and without one the answer is `false`, which strict reading turns into a refusal. The
  // table's array lives only until the end of the caller's full expression, so the readers must
  // run inside this call and must not be kept.
  return yr::Mapping(node, type, strict, [&](std::string_view key, const yaml::Node& value) -> Result<bool> {
    for (const auto& [name, read] : members) {
      if (name != key) continue;
      ZOLVA_RETURN_IF_ERROR(read(value));
      return true;
    }
    if (extra) return extra(key, value);
    return false;
  });
}

// Binds a plain reading function to its destination so that one table row can hold both:
// `into(yr::Uint32, &u.UID)` writes straight into `u`. The pointer is stored as it is, so the
// destination has to stay in place until the record has been read.
template <class T>
Reader into(Status (*read)(const yaml::Node&, T*), T* out) {
  return [read, out](const yaml::Node& n) -> Status { return read(n, out); };
}

// Runtime keyring entries and additional certificates share the same two keys, so both are read
// here under their own record name. Neither key is demanded at this point: an absent one leaves
// its string empty in the fresh entry the callers pass.
Status namedEntry(const yaml::Node& n, bool strict, std::string* name, std::string* content, std::string_view type) {
  return record(n, type, strict, {{"name", into(yr::Text, name)}, {"content", into(yr::Text, content)}});
}

// Reads straight into `c`, member by member: a key absent from the mapping leaves its member as it
// was, and an error leaves the members read before it already changed.
Status decodeContents(const yaml::Node& n, ImageContents* c, bool strict) {
  auto keyring = [&](const yaml::Node& list) -> Status {
    // Dropping the old entries first makes the list replace what the record held; without it,
    // decoding into a filled record would append.
    c->RuntimeKeyring.clear();
    return yr::Sequence(list, [&](const yaml::Node& item) -> Status {
      RuntimeKeyringEntry e;
      ZOLVA_RETURN_IF_ERROR(namedEntry(item, strict, &e.Name, &e.Content, "RuntimeKeyringEntry"));
      c->RuntimeKeyring.push_back(std::move(e));
      return OkStatus();
    });
  };
  auto baseImage = [&](const yaml::Node& b) -> Status {
    // A null `baseimage` leaves the member as it was. Otherwise the descriptor is built aside and
    // stored once its whole record has been read, so a failure leaves no half-filled descriptor
    // and a missing key comes out empty, not inherited from an earlier one.
    if (yr::IsNull(b)) return OkStatus();
    BaseImageDescriptor d;
    ZOLVA_RETURN_IF_ERROR(record(b, "BaseImageDescriptor", strict,
                                 {{"image", into(yr::Text, &d.Image)}, {"apkindex", into(yr::Text, &d.APKIndex)}}));
    c->BaseImage = std::move(d);
    return OkStatus();
  };
  return record(n, "ImageContents", strict,
                {{"build_repositories", into(yr::TextList, &c->BuildRepositories)},
                 {"runtime_repositories", into(yr::TextList, &c->RuntimeOnlyRepositories)},
                 {"repositories", into(yr::TextList, &c->Repositories)},
                 {"keyring", into(yr::TextList, &c->Keyring)},
                 {"runtime_keyring", keyring},
                 {"packages", into(yr::TextList, &c->Packages)},
                 {"baseimage", baseImage}});
}

Status decodeEntrypoint(const yaml::Node& n, ImageEntrypoint* e, bool strict) {
  auto services = [&](const yaml::Node& m) -> Status {
    // Null leaves the services unset. A mapping is read into a fresh map that then replaces the
    // member, so services from an earlier decode are not mixed in.
    if (yr::IsNull(m)) return OkStatus();
    std::map<std::string, std::string> s;
    ZOLVA_RETURN_IF_ERROR(yr::TextMap(m, &s));
    e->Services = std::move(s);
    return OkStatus();
  };
  return record(n, "ImageEntrypoint", strict,
                {{"type", into(yr::Text, &e->Type)},
                 {"command", into(yr::Text, &e->Command)},
                 {"shell-fragment", into(yr::Text, &e->ShellFragment)},
                 {"services", services}});
}

// Keeps an absent or null list apart from an empty one: `users: []` leaves `Users` holding an
// empty vector, while `users:` without a value leaves it unset. The writing side and the diff
// treat the two alike.
Status decodeAccounts(const yaml::Node& n, ImageAccounts* a, bool strict) {
  auto users = [&](const yaml::Node& list) -> Status {
    if (yr::IsNull(list)) return OkStatus();
    // `emplace` also discards a list held before, so the entries below always start from an empty
    // vector.
    a->Users.emplace();
    return yr::Sequence(list, [&](const yaml::Node& item) -> Status {
      User u;
      ZOLVA_RETURN_IF_ERROR(record(item, "User", strict,
                                   {{"username", into(yr::Text, &u.UserName)},
                                    {"uid", into(yr::Uint32, &u.UID)},
                                    {"gid", into(yr::OptionalUint32, &u.GID)},
                                    {"shell", into(yr::Text, &u.Shell)},
                                    {"homedir", into(yr::Text, &u.HomeDir)}}));
      a->Users->push_back(std::move(u));
      return OkStatus();
    });
  };
  auto groups = [&](const yaml::Node& list) -> Status {
    if (yr::IsNull(list)) return OkStatus();
    a->Groups.emplace();
    return yr::Sequence(list, [&](const yaml::Node& item) -> Status {
      Group g;
      ZOLVA_RETURN_IF_ERROR(record(item, "Group", strict,
                                   {{"groupname", into(yr::Text, &g.GroupName)},
                                    {"gid", into(yr::Uint32, &g.GID)},
                                    {"members", into(yr::TextList, &g.Members)}}));
      a->Groups->push_back(std::move(g));
      return OkStatus();
    });
  };
  return record(n, "ImageAccounts", strict, {{"run-as", into(yr::Text, &a->RunAs)}, {"users", users}, {"groups", groups}});
}

Status decodeArchs(const yaml::Node& n, std::vector<Architecture>* archs) {
  std::vector<std::string> names;
  // The names are read in full before `archs` is cleared, so a list that cannot be read leaves the
  // old architectures in place. Order and duplicates are kept as given.
  ZOLVA_RETURN_IF_ERROR(yr::TextList(n, &names));
  archs->clear();
  for (const std::string& name : names) archs->push_back(ParseArchitecture(name));
  return OkStatus();
}

// Replaces the whole list. After an error `paths` holds the entries decoded before the failing
// one, so a caller should not use it then.
Status decodePaths(const yaml::Node& n, std::vector<PathMutation>* paths, bool strict) {
  paths->clear();
  return yr::Sequence(n, [&](const yaml::Node& item) -> Status {
    // A fresh record for each item keeps values from leaking between entries. The ids are optional
    // so that a missing `uid` stays distinct from `uid: 0`, a difference that emitPaths preserves.
    PathMutation p;
    ZOLVA_RETURN_IF_ERROR(record(item, "PathMutation", strict,
                                 {{"path", into(yr::Text, &p.Path)},
                                  {"type", into(yr::Text, &p.Type)},
                                  {"uid", into(yr::OptionalUint32, &p.UID)},
                                  {"gid", into(yr::OptionalUint32, &p.GID)},
                                  {"permissions", into(yr::Uint32, &p.Permissions)},
                                  {"source", into(yr::Text, &p.Source)},
                                  {"recursive", into(yr::Bool, &p.Recursive)}}));
    paths->push_back(std::move(p));
    return OkStatus();
  });
}

// Builds the record aside and assigns it only on success; null leaves `out` untouched. A mapping
// that gives only `strategy` keeps the default budget of a new `Layering`, whatever `out` held
// before.
Status decodeLayering(const yaml::Node& n, std::optional<Layering>* out, bool strict) {
  if (yr::IsNull(n)) return OkStatus();
  Layering l;
  ZOLVA_RETURN_IF_ERROR(
      record(n, "Layering", strict, {{"strategy", into(yr::Text, &l.Strategy)}, {"budget", into(yr::Int64, &l.Budget)}}));
  *out = std::move(l);
  return OkStatus();
}

Status decodeCertificates(const yaml::Node& n, std::optional<ImageCertificates>* out, bool strict) {
  if (yr::IsNull(n)) return OkStatus();
  // The `additional` reader appends to this local by reference, so it must be declared before the
  // reader and be moved out only after the record has been read. Starting from an empty record is
  // also why no clearing is needed here.
  ImageCertificates c;
  auto additional = [&](const yaml::Node& list) -> Status {
    return yr::Sequence(list, [&](const yaml::Node& item) -> Status {
      AdditionalCertificateEntry e;
      ZOLVA_RETURN_IF_ERROR(namedEntry(item, strict, &e.Name, &e.Content, "AdditionalCertificateEntry"));
      c.Additional.push_back(std::move(e));
      return OkStatus();
    });
  };
  ZOLVA_RETURN_IF_ERROR(record(n, "ImageCertificates", strict,
                               {{"additional", additional}, {"providers", into(yr::TextList, &c.Providers)}}));
  *out = std::move(c);
  return OkStatus();
}

// ---- writing ----

bool contentsEmpty(const ImageContents& c) {
  // Decides whether the section is written at all. It has to name every member that emitContents
  // writes: one left out here would vanish from the output whenever it was the only one set. A
  // base image counts by its presence, even with both texts empty.
  return c.BuildRepositories.empty() && c.RuntimeOnlyRepositories.empty() && c.Repositories.empty() &&
         c.Keyring.empty() && c.RuntimeKeyring.empty() && c.Packages.empty() && !c.BaseImage;
}

bool entrypointEmpty(const ImageEntrypoint& e) {
  // A services map that is present but empty counts as no services, so it does not by itself cause
  // an `entrypoint` section to be written.
  return e.Type.empty() && e.Command.empty() && e.ShellFragment.empty() && (!e.Services || e.Services->empty());
}

bool accountsEmpty(const ImageAccounts& a) {
  // Unset and empty lists are equal here; a single user, a single group or a `run-as` is enough
  // for the whole section to be written.
  return a.RunAs.empty() && (!a.Users || a.Users->empty()) && (!a.Groups || a.Groups->empty());
}

// `what` only names the kind of address in the error, as in "parsing repository URL".
Result<std::string> redactedURL(std::string_view text, std::string_view what) {
  auto url = ParseURL(text);
  if (!url.ok()) return Wrapf(url.error(), "parsing {} URL", what);
  return url->Redacted();
}

// Rewrites the entries in place, so it must be given a copy, as RedactedContents does. The first
// bad entry stops the work with the earlier entries already rewritten.
Status processRepositoryURLs(std::vector<std::string>* entries) {
  for (std::string& entry : *entries) {
    std::vector<std::string> parts = gotext::Split(entry, " ");
    if (parts.size() == 1) {
      ZOLVA_ASSIGN_OR_RETURN(entry, redactedURL(parts[0], "repository"));
    } else if (parts.size() == 2) {
      // A tag needs at least one character after the "@", so "@" alone is refused, as is a first
      // part with no "@".
      if (parts[0].size() < 2 || parts[0][0] != '@')
        return Errorf("invalid tag format in repository: {} (expected @tag format)", parts[0]);
      ZOLVA_ASSIGN_OR_RETURN(std::string url, redactedURL(parts[1], "repository"));
      entry = parts[0] + " " + url;
    } else {
      return Errorf("invalid repository format: {} (expected either 'url' or '@tag url')", entry);
    }
  }
  return OkStatus();
}

// Takes any entry type with `Name` and `Content`, which lets keyring entries and certificates
// share it. An empty list writes no key; within an entry, an empty text is left out and reads back
// as empty.
void emitNamedEntries(YAML::Emitter& out, std::string_view key, const auto& entries) {
  if (entries.empty()) return;
  out << YAML::Key << std::string(key) << YAML::Value << YAML::BeginSeq;
  for (const auto& e : entries) {
    out << YAML::BeginMap;
    yamlwrite::OmitEmpty(out, "name", e.Name);
    yamlwrite::OmitEmpty(out, "content", e.Content);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
}

// Expects contents that are already redacted, since the repository and keyring texts are written
// exactly as they stand. ConfigurationKeys calls it with the result of RedactedContents.
void emitContents(YAML::Emitter& out, const ImageContents& c) {
  out << YAML::Key << "contents" << YAML::Value << YAML::BeginMap;
  yamlwrite::OmitEmpty(out, "build_repositories", c.BuildRepositories);
  yamlwrite::OmitEmpty(out, "runtime_repositories", c.RuntimeOnlyRepositories);
  yamlwrite::OmitEmpty(out, "repositories", c.Repositories);
  yamlwrite::OmitEmpty(out, "keyring", c.Keyring);
  emitNamedEntries(out, "runtime_keyring", c.RuntimeKeyring);
  yamlwrite::OmitEmpty(out, "packages", c.Packages);
  // The mapping is written whenever the optional is set, so a base image without texts still shows
  // as an empty mapping.
  if (c.BaseImage) {
    out << YAML::Key << "baseimage" << YAML::Value << YAML::BeginMap;
    yamlwrite::OmitEmpty(out, "image", c.BaseImage->Image);
    yamlwrite::OmitEmpty(out, "apkindex", c.BaseImage->APKIndex);
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
}

// Called only for an entrypoint with something set, and then all four keys appear: with only
// `command` given, `type` and `shell-fragment` are written as empty strings and `services` as an
// empty mapping.
void emitEntrypoint(YAML::Emitter& out, const ImageEntrypoint& e) {
  out << YAML::Key << "entrypoint" << YAML::Value << YAML::BeginMap;
  yamlwrite::Always(out, "type", e.Type);
  yamlwrite::Always(out, "command", e.Command);
  yamlwrite::Always(out, "shell-fragment", e.ShellFragment);
  yamlwrite::Always(out, "services", e.Services.value_or(std::map<std::string, std::string>{}));
  out << YAML::EndMap;
}

// Writes `users` and `groups` as sequences even when the lists are unset. They then read back as
// empty lists, which diffAccounts treats as equal to unset ones, so the check in
// MarshalImageConfiguration still passes.
void emitAccounts(YAML::Emitter& out, const ImageAccounts& a) {
  out << YAML::Key << "accounts" << YAML::Value << YAML::BeginMap;
  yamlwrite::Always(out, "run-as", a.RunAs);
  out << YAML::Key << "users" << YAML::Value << YAML::BeginSeq;
  // `value_or` returns a temporary vector; binding it directly in the range keeps it alive for the
  // whole loop.
  for (const User& u : a.Users.value_or(std::vector<User>{})) {
    out << YAML::BeginMap;
    yamlwrite::Always(out, "username", u.UserName);
    out << YAML::Key << "uid" << YAML::Value << u.UID;
    // Written only when set: an unconditional gid would have to invent a number, and 0 is a real
    // group.
    if (u.GID) out << YAML::Key << "gid" << YAML::Value << *u.GID;
    yamlwrite::Always(out, "shell", u.Shell);
    yamlwrite::Always(out, "homedir", u.HomeDir);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::Key << "groups" << YAML::Value << YAML::BeginSeq;
  for (const Group& g : a.Groups.value_or(std::vector<Group>{})) {
    out << YAML::BeginMap;
    yamlwrite::Always(out, "groupname", g.GroupName);
    out << YAML::Key << "gid" << YAML::Value << g.GID;
    yamlwrite::Always(out, "members", g.Members);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::EndMap;
}

void emitPaths(YAML::Emitter& out, const std::vector<PathMutation>& paths) {
  if (paths.empty()) return;
  out << YAML::Key << "paths" << YAML::Value << YAML::BeginSeq;
  for (const PathMutation& p : paths) {
    out << YAML::BeginMap;
    yamlwrite::Always(out, "path", p.Path);
    yamlwrite::Always(out, "type", p.Type);
    if (p.UID) out << YAML::Key << "uid" << YAML::Value << *p.UID;
    if (p.GID) out << YAML::Key << "gid" << YAML::Value << *p.GID;
    // yaml-cpp writes integers in decimal unless told otherwise, so a mode of octal 755 appears as
    // 493.
    out << YAML::Key << "permissions" << YAML::Value << p.Permissions;
    yamlwrite::Always(out, "source", p.Source);
    out << YAML::Key << "recursive" << YAML::Value << p.Recursive;
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
}

}  // namespace

// Decodes on top of what `out` already holds: top-level keys that are absent keep their values.
// `extra` is consulted for top-level keys only, because the nested records are read without it; an
// unknown key inside `contents` is therefore refused in strict mode even when `extra` is given.
Status DecodeImageConfiguration(const yaml::Node* root, ImageConfiguration* out, bool strict,
                                const yr::FieldReader& extra) {
  if (root == nullptr) return OkStatus();
  ImageConfiguration& c = *out;
  return record(
      *root, "ImageConfiguration", strict,
      {{"contents", [&](const yaml::Node& n) -> Status { return decodeContents(n, &c.Contents, strict); }},
       {"entrypoint", [&](const yaml::Node& n) -> Status { return decodeEntrypoint(n, &c.Entrypoint, strict); }},
       {"cmd", into(yr::Text, &c.Cmd)},
       {"stop-signal", into(yr::Text, &c.StopSignal)},
       {"work-dir", into(yr::Text, &c.WorkDir)},
       {"accounts", [&](const yaml::Node& n) -> Status { return decodeAccounts(n, &c.Accounts, strict); }},
       {"archs", [&](const yaml::Node& n) -> Status { return decodeArchs(n, &c.Archs); }},
       {"environment", into(yr::TextMap, &c.Environment)},
       {"paths", [&](const yaml::Node& n) -> Status { return decodePaths(n, &c.Paths, strict); }},
       {"vcs-url", into(yr::Text, &c.VCSUrl)},
       {"annotations", into(yr::TextMap, &c.Annotations)},
       {"include", into(yr::Text, &c.Include)},
       {"volumes", into(yr::TextList, &c.Volumes)},
       {"layering", [&](const yaml::Node& n) -> Status { return decodeLayering(n, &c.Layering, strict); }},
       {"format", into(yr::Text, &c.Format)},
       {"certificates", [&](const yaml::Node& n) -> Status { return decodeCertificates(n, &c.Certificates, strict); }}},
      extra);
}

Result<ImageConfiguration> ParseImageConfiguration(std::string_view text, bool strict) {
  // `root` is obtained from `doc`, so the document has to outlive the decoding. A null root gives
  // a default configuration and no error.
  ZOLVA_ASSIGN_OR_RETURN(yaml::Node doc, yaml::ParseDocument(text));
  ZOLVA_ASSIGN_OR_RETURN(const yaml::Node* root, yr::Root(doc));
  ImageConfiguration config;
  ZOLVA_RETURN_IF_ERROR(DecodeImageConfiguration(root, &config, strict));
  return config;
}

Result<ImageContents> RedactedContents(const ImageContents& contents) {
  ImageContents out = contents;
  ZOLVA_RETURN_IF_ERROR(processRepositoryURLs(&out.BuildRepositories));
  ZOLVA_RETURN_IF_ERROR(processRepositoryURLs(&out.RuntimeOnlyRepositories));
  ZOLVA_RETURN_IF_ERROR(processRepositoryURLs(&out.Repositories));
  // Keyring locations are parsed as plain addresses, with no tag form. One that does not parse
  // fails the whole call.
  for (std::string& key : out.Keyring) {
    ZOLVA_ASSIGN_OR_RETURN(key, redactedURL(key, "public key"));
  }
  return out;
}

// Writes the keys only; the mapping around them is opened and closed by the caller. The order of
// the statements is the order of the keys in the text.
Status yamlwrite::ConfigurationKeys(YAML::Emitter& out, const ImageConfiguration& c) {
  if (!contentsEmpty(c.Contents)) {
    // Redaction is the only step here that can fail, and it comes before anything is emitted, so
    // an error leaves the emitter without a half-written section.
    ZOLVA_ASSIGN_OR_RETURN(ImageContents redacted, RedactedContents(c.Contents));
    emitContents(out, redacted);
  }
  if (!entrypointEmpty(c.Entrypoint)) emitEntrypoint(out, c.Entrypoint);
  OmitEmpty(out, "cmd", c.Cmd);
  OmitEmpty(out, "stop-signal", c.StopSignal);
  OmitEmpty(out, "work-dir", c.WorkDir);
  if (!accountsEmpty(c.Accounts)) emitAccounts(out, c.Accounts);
  OmitEmpty(out, "archs", c.Archs);
  OmitEmpty(out, "environment", c.Environment);
  emitPaths(out, c.Paths);
  OmitEmpty(out, "vcs-url", c.VCSUrl);
  OmitEmpty(out, "annotations", c.Annotations);
  OmitEmpty(out, "include", c.Include);
  OmitEmpty(out, "volumes", c.Volumes);
  // A layering record with an empty strategy and a budget of 0 is not written and so reads back as
  // unset. The same holds below for certificates without entries or providers.
  if (c.Layering && (!c.Layering->Strategy.empty() || c.Layering->Budget != 0)) {
    out << YAML::Key << "layering" << YAML::Value << YAML::BeginMap;
    OmitEmpty(out, "strategy", c.Layering->Strategy);
    if (c.Layering->Budget != 0) out << YAML::Key << "budget" << YAML::Value << c.Layering->Budget;
    out << YAML::EndMap;
  }
  OmitEmpty(out, "format", c.Format);
  if (c.Certificates && (!c.Certificates->Additional.empty() || !c.Certificates->Providers.empty())) {
    out << YAML::Key << "certificates" << YAML::Value << YAML::BeginMap;
    emitNamedEntries(out, "additional", c.Certificates->Additional);
    OmitEmpty(out, "providers", c.Certificates->Providers);
    out << YAML::EndMap;
  }
  return OkStatus();
}

// Returns the text only after reading it back and finding no change in the sections
// DiffImageConfig compares. A text that does not parse, or an environment value that comes back
// different, gives an error in place of the text.
Result<std::string> MarshalImageConfiguration(const ImageConfiguration& config) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, yamlwrite::Document([&](YAML::Emitter& out) {
    return yamlwrite::ConfigurationKeys(out, config);
  }));
  // Read back against what was written: the repository passwords redacted.
  ImageConfiguration shown = config;
  // The diff compares runtime repositories by their exact text. Against the unredacted
  // configuration, an entry with a password would differ from its "xxxxx" form in the output and
  // every such configuration would be refused.
  ZOLVA_ASSIGN_OR_RETURN(shown.Contents, RedactedContents(config.Contents));
  Result<ImageConfiguration> back = ParseImageConfiguration(text, false);
  if (!back.ok() || DiffImageConfig(&shown, &*back).HasChanges()) return yamlwrite::ReadsBackOtherwise("configuration");
  return text;
}

}  // namespace zolva::build
