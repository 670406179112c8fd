// Attestation output: registry files tied to the verified content, staged
// in a private folder inside the output directory and moved into place
// through a handle confined to that directory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/interrupted.h"
#include "base/base64.h"
#include "base/confined_dir.h"
#include "base/file_hash.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "frame/tempdirs.h"
#include "libraries/ecosystems/client.h"
#include "libraries/ecosystems/internal.h"
#include "oci/digest.h"

namespace zolva::ecosystems {

using internal::Say;
using internal::Warn;
using internal::WritePrivateFile;

namespace {

// Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The staging folder inside the output root; removed with whatever is left
// in it when the operation ends, however it ends.
class Staging {
 public:
  // Makes the output folder first, because the staging folder is created inside it. Being below
  // the same root lets publishInRoot() move files out by renaming them.
  static Result<Staging> Create(const std::string& root) {
    // The output folder is the user's named path: inside the working
    // folder its links stay inside.
    Status folder = files::MkdirAllConfined(root, 0755, files::Confinement::OfNamed(root));
    if (!folder.ok()) return Errorf("failed to create output directory: {}", folder.error().Message());
    // What this program names in it stays in it.
    auto made = tempdirs::MakeIn(root, ".zolva-attestations-", files::Confinement::Within(root));
    if (!made.ok()) return Errorf("failed to create staging directory: {}", made.error().Message());
    return Staging(*made);
  }
  // A moved-from string has no promised content, so the source is cleared by hand. Otherwise both
  // destructors could remove the same folder, the first of them while the new owner still uses it.
  Staging(Staging&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  ~Staging() {
    // An empty dir_ marks an object whose folder has moved to another owner.
    if (dir_.empty()) return;
    (void)tempdirs::Remove(dir_);
  }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  // Private, so that a Staging is made only by Create() and owns a folder that exists.
  explicit Staging(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

Error refuse(std::string_view what, std::string_view component) {
  return Errorf("refusing to write attestations: unsafe {} path component {}", what, gotext::Quote(component));
}

// Gives a fetched file the name under which it will be published, since publishInRoot() keeps the
// base name. `what` is used only in the error text.
Status renameStaged(const std::string& from, const std::string& to, std::string_view what) {
  if (from == to) return OkStatus();
  // Both in the staging folder this program made.
  if (Status moved = files::RenameConfined(from, to, files::Confinement::Within(gopath::Dir(to))); !moved.ok()) {
    return Errorf("failed to stage {}: rename {}: {}", what, baseName(from), std::strerror(files::ErrnoOf(moved.error())));
  }
  return OkStatus();
}

// Does no checking of its own: callers must pass each part through isSafePathComponent() first.
std::string joinPath(const std::string& root, const std::vector<std::string>& parts) {
  std::string out = root;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// Unwraps an envelope whose "payload" member holds the statement in base64. An absent, non-text or
// empty payload is an error, so the caller can fall back to its first reading.
Result<std::string> readStatementPayload(std::string_view text) {
  auto doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return NewError("not a JSON object");
  auto payload = doc.find("payload");
  if (payload == doc.end() || !payload->is_string()) return NewError("no payload");
  const std::string& p = payload->get_ref<const std::string&>();
  if (p.empty()) return NewError("no payload");
  return base64::Decode(p);
}

// The subjects' digests of a statement; an error when it is not one.
Result<std::vector<std::map<std::string, std::string>>> readSubjects(std::string_view text) {
  auto doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return NewError("invalid statement JSON");
  std::vector<std::map<std::string, std::string>> out;
  auto subjects = doc.find("subject");
  // No subject member gives an empty list and not an error. An envelope looks just like this, and
  // slsaSubjectDigestsText() takes the empty list as a reason to open the payload.
  if (subjects == doc.end() || subjects->is_null()) return out;
  if (!subjects->is_array()) return NewError("statement subject is not a list");
  for (const auto& s : *subjects) {
    if (!s.is_object()) return NewError("statement subject is not an object");
    std::map<std::string, std::string> digests;
    auto d = s.find("digest");
    if (d != s.end() && !d->is_null()) {
      if (!d->is_object()) return NewError("subject digest is not an object");
      for (auto it = d->begin(); it != d->end(); ++it) {
        // One malformed digest rejects the statement as a whole, so a partly read list of subjects
        // is never returned.
        if (!it.value().is_string()) return NewError("subject digest is not text");
        digests[it.key()] = it.value().get<std::string>();
      }
    }
    // A subject without digests still adds an empty map, so the list has one entry per subject.
    out.push_back(std::move(digests));
  }
  return out;
}

}  // namespace

// Accepts text that names exactly one folder level. Both kinds of slash are refused, as are the
// empty text, "." and ".."; a name that merely contains dots, such as "1.0..2", passes.
bool isSafePathComponent(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos;
}

// "@acme/tool" gives "tool". A name with "@" but no slash comes back whole; npmDestComponents() is
// where such a name is refused.
std::string npmUnscopedName(std::string_view name) {
  if (!name.empty() && name.front() == '@') {
    size_t slash = name.find('/');
    if (slash != std::string_view::npos) return std::string(name.substr(slash + 1));
  }
  return std::string(name);
}

// Splits a scoped name into two folder levels: "@acme/tool" at "1.2.0" becomes "@acme", "tool",
// "1.2.0". An unscoped name stays one level.
Result<std::vector<std::string>> npmDestComponents(std::string_view name, std::string_view version) {
  std::vector<std::string> parts;
  if (!name.empty() && name.front() == '@') {
    size_t slash = name.find('/');
    if (slash == std::string_view::npos) {
      return Errorf("refusing to write attestations: invalid scoped npm package name {}", gotext::Quote(name));
    }
    parts = {std::string(name.substr(0, slash)), std::string(name.substr(slash + 1)), std::string(version)};
  } else {
    parts = {std::string(name), std::string(version)};
  }
  // The split is made at the first slash only, so "@a/b/c" leaves "b/c" as a part, and this check
  // refuses it.
  for (const std::string& p : parts) {
    if (!isSafePathComponent(p)) return refuse("npm", p);
  }
  return parts;
}

Status validateNpmSPDXText(std::string_view text) {
  auto doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return NewError("invalid SPDX JSON: not a JSON object");
  auto version = doc.find("spdxVersion");
  if (version != doc.end() && !version->is_string() && !version->is_null()) {
    return NewError("invalid SPDX JSON: spdxVersion is not text");
  }
  if (version == doc.end() || !version->is_string() ||
      !gotext::HasPrefix(version->get_ref<const std::string&>(), "SPDX-")) {
    return NewError("missing SPDX version");
  }
  return OkStatus();
}

// Accepts a bare statement or an envelope around one. The text is first read as a statement; if
// that fails or finds no subjects, the payload is tried. When there is no readable payload the
// first result stands, and otherwise the payload's result replaces it, errors included.
Result<std::set<std::string>> slsaSubjectDigestsText(std::string_view text) {
  auto subjects = readSubjects(text);
  if (!subjects.ok() || subjects->empty()) {
    if (auto payload = readStatementPayload(text); payload.ok()) subjects = readSubjects(*payload);
  }
  if (!subjects.ok()) return subjects.error();
  std::set<std::string> out;
  for (const auto& digests : *subjects) {
    auto it = digests.find("sha256");
    // Digests are stored in lower case, so a caller must lower-case its own hex before looking it
    // up.
    if (it != digests.end() && !it->second.empty()) out.insert(gotext::ToLower(it->second));
  }
  // A returned set is never empty: an attestation that names no sha256 digest is an error here,
  // not a set that matches nothing.
  if (out.empty()) return NewError("SLSA attestation has no sha256 subjects");
  return out;
}

Result<std::set<std::string>> slsaSubjectDigests(const std::string& path) {
  // The size limit keeps an oversized file from being read into memory in full.
  ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadBounded(path, static_cast<size_t>(kAttestationLimit), files::Confinement::OwnTemporary()));
  return slsaSubjectDigestsText(text);
}

// Moves staged files into dest through a handle opened on root, with paths relative to it. There
// is no rollback: if a file fails, the ones already moved stay in place and are returned together
// with the error.
Published EcosystemsProxyClient::publishInRoot(const Context& ctx, const std::string& root, const std::string& dest,
                                               std::vector<DownloadedFile> files, mode_t mode) {
  Published out;
  // With nothing to publish, dest is not created.
  if (files.empty()) return out;
  // Asked before the first change on disk, so a finished context leaves no new destination folder.
  if (Error stop = RefuseWriteWhenDone(ctx, dest)) return Published{{}, stop};
  auto dir = files::ConfinedDir::Open(root);
  if (!dir.ok()) return Published{{}, dir.error()};
  auto dest_rel = files::RelativeBelow(root, dest);
  if (!dest_rel.ok()) return Published{{}, dest_rel.error()};
  if (auto st = dir->MkdirAll(*dest_rel, 0755); !st.ok()) {
    return Published{{}, Wrap(st.error(), "creating attestation output directory")};
  }
  for (DownloadedFile& f : files) {
    // Taken from the staged path now, because f.Path is overwritten with the final one below.
    const std::string name = baseName(f.Path);
    auto rel = files::RelativeBelow(root, f.Path);
    if (!rel.ok()) return Published{std::move(out.files), rel.error()};
    // Mode 0 leaves the permissions alone. Otherwise they are set before the move, so a file does
    // not appear in dest with its staging permissions.
    if (mode != 0) {
      if (auto st = dir->Chmod(*rel, mode); !st.ok()) {
        out.error = Wrap(st.error(), "setting attestation permissions");
        return out;
      }
    }
    if (auto st = dir->Rename(*rel, *dest_rel + "/" + name); !st.ok()) {
      out.error = Wrapf(st.error(), "saving attestation {}", gotext::Quote(name));
      return out;
    }
    // When dest is root itself the relative path is ".", and this avoids a path like
    // "root/./name".
    f.Path = *dest_rel == "." ? root + "/" + name : root + "/" + *dest_rel + "/" + name;
    out.files.push_back(std::move(f));
  }
  return out;
}

// Tries the repository words in order and stops at the first one that yields a file. There are
// three outcomes: an error, a result with an empty path when no word had the file, or the file
// with its URL and word. Callers must test the path as well as the error.
Result<EcosystemsProxyClient::IntegrityFile> EcosystemsProxyClient::fetchIntegrityFile(
    const Context& ctx, const std::vector<std::string>& words,
    const std::function<std::string(const std::string&)>& route, const std::string& ecosystem,
    const std::string& what, const std::string& dir, const Sinks& sinks) {
  for (const std::string& word : words) {
    const std::string path = route(word);
    auto got = fetchFile(ctx, ecosystem, path, dir, kAttestationLimit, sinks);
    if (!got.ok()) {
      // A registry that failed to answer holds what it holds all the same:
      // the file is not known to be missing, so no other word stands in.
      if (Is(got.error(), ErrRegistryAccessDenied()) || IsOutage(got.error())) return got.error();
      // Other failures, unlike denied access or an outage, are reported and the next word is
      // tried.
      Say(*this, sinks, fmt::format("Failed to fetch {} from {}: {}\n", what, word, got.error().Message()));
      continue;
    }
    // An empty path without an error means there was no file under this word.
    if (got->empty()) continue;
    // The word goes back with the file so that a caller can fetch related files from the same
    // place, as downloadMavenAttestations() does.
    return IntegrityFile{*got, opts_.base_url + path, word};
  }
  return IntegrityFile{};
}

// Checks the names and works out destination and cache key; the download itself runs inside
// memoizedAttestations().
Published EcosystemsProxyClient::FetchPythonAttestations(const Context& ctx, const std::string& name,
                                                         const std::string& version, const std::string& file_name,
                                                         const PythonAttestationInput& in, const Sinks& sinks) {
  const std::string root = gopath::Clean(in.OutputDir);
  const std::string normalized = normalizePythonPackageName(name);
  // The normalized name is checked and not the given one, since that is what becomes a folder.
  // This has to come before joinPath().
  for (const std::string* c : {&normalized, &version, &file_name}) {
    if (!isSafePathComponent(*c)) return Published{{}, refuse("Python", *c)};
  }
  const std::string dest = joinPath(root, {normalized, version});
  // The file name is part of the key because several files of one version share the same
  // destination folder.
  const std::string key = std::string("python") + '\0' + dest + "/" + file_name;
  // Digests of the inputs make up the identity, so a different artifact, bundle or SBOM for the
  // same file gives a different one. The artifact digest is lower-cased so that its casing makes
  // no difference.
  const std::string identity = fmt::format("{}:{}:{}", gotext::ToLower(in.ArtifactSHA256),
                                           oci::SHA256(in.SignatureBundle).hex, oci::SHA256(in.SBOM).hex);
  // The lambda captures locals by reference, so it must have run by the time this call returns.
  return memoizedAttestations(key, identity, [&] {
    return downloadPythonAttestations(ctx, root, dest, normalized, version, file_name, in, sinks);
  });
}

// Collects up to three files in staging and publishes them together at the end. An early return
// publishes none of them, and the Staging destructor then clears what was written.
Published EcosystemsProxyClient::downloadPythonAttestations(const Context& ctx, const std::string& root,
                                                            const std::string& dest, const std::string& name,
                                                            const std::string& version, const std::string& file_name,
                                                            const PythonAttestationInput& in, const Sinks& sinks) {
  auto staging = Staging::Create(root);
  if (!staging.ok()) return Published{{}, staging.error()};
  std::vector<DownloadedFile> files;
  // The bundle and the SBOM come from the caller's memory; an empty one is left out without an
  // error.
  if (!in.SignatureBundle.empty()) {
    const std::string path = staging->path(file_name + ".signature-bundle.json");
    if (auto st = WritePrivateFile(path, in.SignatureBundle); !st.ok()) {
      return Published{{}, Wrap(st.error(), "failed to write signature bundle")};
    }
    files.push_back({"sigstore-bundle", path, in.SignatureBundleURL, true});
  }
  // Name, version and file name are escaped one by one, so that characters in them cannot add path
  // levels to the route.
  auto route = [&](const std::string& word) {
    return fmt::format("/{}/integrity/{}/{}/{}/provenance", word, EscapeSegment(name), EscapeSegment(version),
                       EscapeSegment(file_name));
  };
  auto prov = fetchIntegrityFile(ctx, pythonRepoSegments(version), route, "python", "provenance", staging->dir(), sinks);
  if (!prov.ok()) return Published{{}, prov.error()};
  if (!prov->path.empty()) {
    // From here the file carries its final name, for example
    // "pkg-1.0.whl.pep740-attestation.json".
    const std::string staged = staging->path(file_name + ".pep740-attestation.json");
    if (auto st = renameStaged(prov->path, staged, "provenance"); !st.ok()) return Published{{}, st.error()};
    // A file that turns out to be a signature bundle is not kept as provenance.
    if (!isSignatureBundle(staged, [&](const std::string& l) { Say(*this, sinks, l); })) {
      // Failed verification drops just this file with a warning; the bundle and the SBOM are still
      // saved.
      if (auto st = verifyPEP740(ctx, staged, in.VerifyProvenance); !st.ok()) {
        Warn(sinks, fmt::format("Not saving PEP 740 provenance for {} {}: {}\n", gotext::Quote(name),
                                gotext::Quote(file_name), st.error().Message()));
      } else {
        files.push_back({"slsa-attestation", staged, prov->url, true});
      }
    }
  }
  if (!in.SBOM.empty()) {
    const std::string path = staging->path(file_name + ".sbom.spdx.json");
    if (auto st = WritePrivateFile(path, in.SBOM); !st.ok()) {
      return Published{{}, Wrap(st.error(), "failed to write SBOM file")};
    }
    // The URL is empty because the input carries none for the SBOM.
    files.push_back({"sbom", path, "", true});
  }
  // The files were written as private ones, so they are given mode 0644 on the way out. The return
  // value is complete before the staging folder is removed.
  return publishInRoot(ctx, root, dest, std::move(files), 0644);
}

// The destination includes the scope as its own folder, so "@a/tool" and "@b/tool" don't share
// files.
Published EcosystemsProxyClient::FetchNpmAttestations(const Context& ctx, const std::string& name,
                                                      const std::string& version, const std::string& output_dir,
                                                      const std::string& provenance, const Sinks& sinks) {
  const std::string root = gopath::Clean(output_dir);
  auto parts = npmDestComponents(name, version);
  if (!parts.ok()) return Published{{}, parts.error()};
  const std::string dest = joinPath(root, *parts);
  const std::string key = std::string("npm") + '\0' + dest;
  // The provenance digest is the identity, so new provenance for the same version is told apart
  // from the old.
  return memoizedAttestations(key, oci::SHA256(provenance).hex, [&] {
    return downloadNpmAttestations(ctx, root, dest, name, version, provenance, sinks);
  });
}

// Saves the provenance handed in and an SBOM fetched from the registry; either may be absent.
Published EcosystemsProxyClient::downloadNpmAttestations(const Context& ctx, const std::string& root,
                                                         const std::string& dest, const std::string& name,
                                                         const std::string& version, const std::string& provenance,
                                                         const Sinks& sinks) {
  auto staging = Staging::Create(root);
  if (!staging.ok()) return Published{{}, staging.error()};
  // File names use the part after the scope, because the slash in "@acme/tool" would be read as a
  // folder: the result is "tool-provenance-1.2.0.sigstore".
  const std::string unscoped = npmUnscopedName(name);
  std::vector<DownloadedFile> files;
  if (!provenance.empty()) {
    const std::string path = staging->path(fmt::format("{}-provenance-{}.sigstore", unscoped, version));
    if (auto st = WritePrivateFile(path, provenance); !st.ok()) {
      return Published{{}, Wrap(st.error(), "failed to write provenance file")};
    }
    files.push_back({"slsa-attestation", path, opts_.base_url + npmAttestationsPath(name, version), true});
  }
  const std::string route =
      fmt::format("/javascript/-/npm/v1/sbom/spdx/{}@{}", escapeNpmPackagePath(name), EscapeSegment(version));
  auto sbom = fetchFile(ctx, "javascript", route, staging->dir(), kAttestationLimit, sinks);
  // A fetch error ends the operation before publishing, so the staged provenance is not saved
  // either. A missing SBOM is no error and gives an empty path.
  if (!sbom.ok()) return Published{{}, sbom.error()};
  if (!sbom->empty()) {
    auto text = files::ReadBounded(*sbom, static_cast<size_t>(kAttestationLimit), files::Confinement::OwnTemporary());
    // A failed read and a failed check share one path: a warning, after which the provenance is
    // still published.
    Status valid = text.ok() ? validateNpmSPDXText(*text) : Status(text.error());
    if (!valid.ok()) {
      Warn(sinks, fmt::format("Not saving SPDX SBOM for {}: {}\n", gotext::Quote(name + "@" + version),
                              valid.error().Message()));
    } else {
      const std::string staged = staging->path(fmt::format("{}-sbom-{}.spdx.json", unscoped, version));
      if (auto st = renameStaged(*sbom, staged, "SBOM file"); !st.ok()) return Published{{}, st.error()};
      files.push_back({"sbom", staged, opts_.base_url + route, true});
    }
  }
  return publishInRoot(ctx, root, dest, std::move(files), 0644);
}

// Turns the dotted group into folders: "org.example", "lib", "1.0" gives org/example/lib/1.0 below
// root.
Published EcosystemsProxyClient::FetchMavenAttestations(const Context& ctx, const std::string& group_id,
                                                        const std::string& artifact_id, const std::string& version,
                                                        const std::string& artifact_file,
                                                        const std::string& output_dir,
                                                        const std::string& artifact_sha256, const Sinks& sinks) {
  const std::string root = gopath::Clean(output_dir);
  std::vector<std::string> parts = gotext::Split(group_id, ".");
  parts.push_back(artifact_id);
  parts.push_back(version);
  // Splitting "org..example" leaves an empty part, which is refused here like any other unusable
  // component.
  for (const std::string& p : parts) {
    if (!isSafePathComponent(p)) {
      return Published{{}, Errorf("refusing to write attestations: unsafe Maven coordinate component {}",
                                  gotext::Quote(p))};
    }
  }
  const std::string dest = joinPath(root, parts);
  // Cuts the extension: "lib-1.0.jar" gives "lib-1.0". The dot must come after the last separator,
  // so that "out.d/lib" is not cut inside the folder name.
  size_t sep = artifact_file.find_last_of("/\\");
  size_t dot = artifact_file.rfind('.');
  std::string stem = dot != std::string::npos && (sep == std::string::npos || dot > sep)
                         ? artifact_file.substr(0, dot)
                         : artifact_file;
  // Here the artifact digest is part of the key and the identity is empty, so two builds of the
  // same file have separate entries.
  const std::string key = dest + "/" + stem + '\0' + artifact_sha256;
  return memoizedAttestations(
      key, "",
      [&] {
        return downloadMavenAttestations(ctx, root, dest, group_id, artifact_id, version, stem, artifact_sha256,
                                         sinks);
      },
      false);
}

Published EcosystemsProxyClient::downloadMavenAttestations(const Context& ctx, const std::string& root,
                                                           const std::string& dest, const std::string& group_id,
                                                           const std::string& artifact_id, const std::string& version,
                                                           const std::string& stem, const std::string& digest,
                                                           const Sinks& sinks) {
  auto staging = Staging::Create(root);
  if (!staging.ok()) return Published{{}, staging.error()};
  const std::string group = groupIDToPath(group_id);
  auto routeFor = [&](const std::string& file) {
    // The file name is copied into the inner lambda, since routeFor's parameter is gone once it
    // returns. The other values belong to the outer function and live long enough as references.
    return [&, file](const std::string& word) {
      return fmt::format("/{}/{}/{}/{}/{}", word, group, EscapeSegment(artifact_id), EscapeSegment(version),
                         EscapeSegment(file));
    };
  };
  auto att = fetchIntegrityFile(ctx, javaRepoSegments(version), routeFor(stem + ".slsa-attestation.json"), "java",
                                stem + ".slsa-attestation.json", staging->dir(), sinks);
  if (!att.ok()) return Published{{}, att.error()};
  // No attestation is a normal outcome: an empty result without an error.
  if (att->path.empty()) return Published{};
  auto subjects = slsaSubjectDigests(att->path);
  if (!subjects.ok()) {
    Say(*this, sinks, fmt::format("Discarding SLSA attestation {}: unparseable manifest: {}\n", att->path,
                                  subjects.error().Message()));
    return Published{};
  }
  // The subjects are in lower case, so the digest must be too. If it is not among them the
  // attestation speaks of other content, and the SBOMs are not even fetched.
  if (!subjects->count(gotext::ToLower(digest))) {
    Say(*this, sinks, fmt::format("Discarding attestations for {}:{}:{}: artifact digest {} is not a SLSA subject\n",
                                  group_id, artifact_id, version, digest));
    return Published{};
  }
  std::vector<DownloadedFile> files{{"slsa-attestation", att->path, att->url, true}};
  // One SBOM to look for; `attested` says whether its own digest must be among the SLSA subjects.
  struct SBOMFile {
    const char* kind;
    std::string name;
    bool attested;
  };
  const SBOMFile sboms[] = {{"sbom", stem + ".spdx.json", true},
                            {"cyclonedx-json", stem + "-cyclonedx.json", false},
                            {"cyclonedx-xml", stem + "-cyclonedx.xml", false}};
  for (const SBOMFile& s : sboms) {
    // Only the word that supplied the attestation is tried, so an SBOM cannot come from a
    // different repository than the attestation it is saved with.
    auto got = fetchIntegrityFile(ctx, {att->word}, routeFor(s.name), "java", s.name, staging->dir(), sinks);
    if (!got.ok()) return Published{{}, got.error()};
    if (got->path.empty()) continue;
    if (s.attested) {
      // The digest is taken from the staged file itself, so the bytes compared are the ones that
      // would be published.
      auto sum = files::SHA256HexOfFile(got->path, files::Confinement::OwnTemporary());
      if (!sum.ok()) {
        Warn(sinks, fmt::format("Not saving {} for {}:{}:{}: cannot hash staged file: {}\n", s.kind, group_id,
                                artifact_id, version, sum.error().Message()));
        continue;
      }
      // A mismatch skips this SBOM alone; the loop goes on and the attestation is still saved.
      if (!subjects->count(*sum)) {
        Warn(sinks, fmt::format("Not saving {} for {}:{}:{}: its digest {} is not attested by the SLSA subjects\n",
                                s.kind, group_id, artifact_id, version, *sum));
        continue;
      }
    }
    // The last field passes on whether the file was matched to the subjects, so whoever reads the
    // result can tell the two cases apart.
    files.push_back({s.kind, got->path, got->url, s.attested});
  }
  // Mode 0 leaves the permissions as the download set them.
  return publishInRoot(ctx, root, dest, std::move(files), 0);
}

}  // namespace zolva::ecosystems
