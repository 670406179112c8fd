// Signature material from the registry as local files, for the analyzers
// to verify: Python bundles or provenance, npm SLSA bundles, Maven bundles.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "libraries/ecosystems/client.h"
#include "libraries/ecosystems/internal.h"

namespace zolva::ecosystems {

using internal::Say;

namespace internal {

Status WritePrivateFile(const std::string& path, std::string_view data) {
  // Every such file is named by this program in a folder it chose or was
  // given: a link there is followed only while it stays in that folder.
  ZOLVA_ASSIGN_OR_RETURN(files::UniqueFd fd, files::CreateConfined(path, O_WRONLY | O_TRUNC, 0600,
                                                                   files::Confinement::Within(gopath::Dir(path))));
  ZOLVA_RETURN_IF_ERROR(files::WriteAll(fd.get(), data, path));
  // release() hands the descriptor over, so that the UniqueFd does not close it a second time. The
  // result is checked because a delayed write error may surface only at close.
  if (::close(fd.release()) != 0) return Errorf("close {}: {}", path, std::strerror(errno));
  return OkStatus();
}

}  // namespace internal

using internal::WritePrivateFile;

// Tries bundle.json first and provenance second, and returns the local path of the one that
// serves. An empty path from fetchFile means the file was not found, which is kept apart from a
// failed fetch. Both downloads go to dir, which the caller owns and must remove on error.
Result<std::string> EcosystemsProxyClient::tryFetchProvenance(const Context& ctx, const std::string& base,
                                                              const std::string& dir, const Sinks& sinks) {
  auto bundle = fetchFile(ctx, "python", base + "/bundle.json", dir, opts_.bundle_limit, sinks);
  // A denial ends the search at once and is returned unwrapped, so that callers can recognise it
  // with Is and the second request is not made.
  if (!bundle.ok() && Is(bundle.error(), ErrRegistryAccessDenied())) return bundle.error();
  if (bundle.ok() && !bundle->empty()) {
    Say(*this, sinks, "Fetched signature from bundle.json\n");
    return bundle;
  }
  if (!bundle.ok()) {
    Say(*this, sinks, fmt::format("Failed to fetch from bundle.json: {}, trying provenance\n", bundle.error().Message()));
  } else {
    Say(*this, sinks, "bundle.json not found, trying provenance\n");
  }
  auto prov = fetchFile(ctx, "python", base + "/provenance", dir, opts_.bundle_limit, sinks);
  if (!prov.ok()) {
    if (Is(prov.error(), ErrRegistryAccessDenied())) return prov.error();
    return WrapText(prov.error(), "failed to fetch signature from both bundle.json and provenance locations: " +
                                      prov.error().Message());
  }
  // With no signature in the provenance, the bundle.json that could not be
  // fetched may have held it: its failure is what is known.
  const auto nothing = [&](const char* found, const char* provenance) -> Error {
    if (bundle.ok()) return NewError(found);
    return WrapText(bundle.error(), fmt::format("{}, and bundle.json could not be fetched: {}", provenance,
                                                bundle.error().Message()));
  };
  if (prov->empty()) return nothing("neither bundle.json nor provenance files found", "no provenance file found");
  if (!isSignatureBundle(*prov, [&](const std::string& l) { Say(*this, sinks, l); })) {
    return nothing("provenance file does not contain a valid signature bundle",
                   "provenance file does not contain a valid signature bundle");
  }
  Say(*this, sinks, "Using provenance as signature bundle\n");
  return prov;
}

// On success the temporary folder is left in place, because the returned paths point into it;
// CleanupSignatureFiles removes it later. Each failure after the folder is made removes it here,
// since the caller then has no path to it.
Result<std::optional<SignatureFiles>> EcosystemsProxyClient::FetchPythonProvenanceFiles(
    const Context& ctx, const std::string& name, const std::string& version, const std::string& file_name,
    const Sinks& sinks) {
  const std::string normalized = normalizePythonPackageName(name);
  ZOLVA_ASSIGN_OR_RETURN(std::string dir, makeTempDir("zolva-libraries-python-signatures-"));
  auto found = [&](const std::string& base, const std::string& path) -> std::optional<SignatureFiles> {
    Say(*this, sinks, "Found remote provenance file\n");
    SignatureFiles f;
    // One bundle file serves as signature, certificate and bundle, so all three paths are equal.
    f.SigPath = f.CertPath = f.BundlePath = path;
    // The local file name doubles as the last URL segment: a path ending in "/bundle.json" gives
    // base_url + base + "/bundle.json". The base passed in must therefore be that of the
    // repository that answered.
    f.BundleURL = opts_.base_url + base + "/" + path.substr(path.rfind('/') + 1);
    f.FoundSignatures = true;
    f.SignatureSource = "remote";
    return f;
  };
  auto segments = [&](const char* repo) {
    return fmt::format("/{}/integrity/{}/{}/{}", repo, EscapeSegment(normalized), EscapeSegment(version),
                       EscapeSegment(file_name));
  };
  // The marker may stand anywhere in the version: "1.2.0+zvr1" is looked up in python-remediated
  // first, "1.2.0" only in python.
  const bool remediated = version.find("+zvr") != std::string::npos;
  if (remediated) {
    Say(*this, sinks, fmt::format("Detected remediated version {}, trying python-remediated repository\n", version));
    const std::string base = segments("python-remediated");
    auto got = tryFetchProvenance(ctx, base, dir, sinks);
    if (got.ok()) return found(base, *got);
    // Denial is the one failure that prevents the fallback. Going on to the standard repository
    // could replace it with a plain "not found" and hide that access is what is lacking. Other
    // errors, network failures included, fall through.
    if (Is(got.error(), ErrRegistryAccessDenied())) {
      removeOwnedDir(dir, sinks, true);
      return WrapText(got.error(),
                      "access denied to remediated packages - contact Zolvane for access: " + got.error().Message());
    }
    Say(*this, sinks, "Not found in remediated repository, falling back to standard repository\n");
  }
  // The fallback asks for the same version, marker included, and reuses the same folder.
  const std::string base = segments("python");
  auto got = tryFetchProvenance(ctx, base, dir, sinks);
  if (got.ok()) return found(base, *got);
  removeOwnedDir(dir, sinks, true);
  // Only the standard repository's error is wrapped here; the remediated one was dropped at the
  // fallback, so the text mentions that both were tried.
  if (remediated) {
    return WrapText(got.error(),
                    "neither bundle.json nor provenance files found (tried remediated and standard repositories): " +
                        got.error().Message());
  }
  return got.error();
}

// Returns the bundle as JSON text and writes nothing to disk. An unknown package and a package
// without SLSA provenance are both reported through ErrNoAttestation, with different messages,
// while other request failures keep their own error.
Result<std::string> EcosystemsProxyClient::FetchNpmSLSABundle(const Context& ctx, const std::string& name,
                                                              const std::string& version) {
  auto body = sendRequest(ctx, "javascript", "GET", npmAttestationsPath(name, version), true);
  if (!body.ok()) {
    if (Is(body.error(), ErrResourceNotFound())) {
      return WrapText(ErrNoAttestation(),
                      fmt::format("{}: {}@{} is not a Zolvane package", ErrNoAttestation().Message(), name, version));
    }
    return WrapText(body.error(), "fetch npm attestations: " + body.error().Message());
  }
  auto doc = boundedjson::ParseOrDiscarded(*body);
  if (doc.is_discarded() || !doc.is_object()) {
    return NewError("fetch npm attestations: failed to decode response: not a JSON object");
  }
  auto list = doc.find("attestations");
  // A missing or non-array list is not a decoding error: it ends as "no SLSA provenance", like an
  // empty one.
  if (list != doc.end() && list->is_array()) {
    for (const auto& a : *list) {
      // Malformed entries are skipped, so one bad entry does not hide a usable one after it. The
      // type checks must precede get_ref, which throws when the value is not a string.
      if (!a.is_object()) continue;
      auto type = a.find("predicateType");
      auto bundle = a.find("bundle");
      if (type == a.end() || !type->is_string() || bundle == a.end()) continue;
      const std::string& t = type->get_ref<const std::string&>();
      // The first match in the registry's order wins: a v0.2 entry listed ahead of a v1 entry is
      // the one returned.
      if (t == kSLSAProvenanceV1Type || t == kSLSAProvenanceV02Type) return bundle->dump();
    }
  }
  return WrapText(ErrNoAttestation(),
                  fmt::format("{}: {}@{} has no SLSA provenance", ErrNoAttestation().Message(), name, version));
}

Result<std::optional<SignatureFiles>> EcosystemsProxyClient::FetchNpmProvenanceFiles(const Context& ctx,
                                                                                     const std::string& name,
                                                                                     const std::string& version,
                                                                                     const Sinks& sinks) {
  // The bundle is fetched before the folder is made, so a package without provenance leaves
  // nothing to clean up.
  ZOLVA_ASSIGN_OR_RETURN(std::string bundle, FetchNpmSLSABundle(ctx, name, version));
  ZOLVA_ASSIGN_OR_RETURN(std::string dir, makeTempDir("zolva-libraries-npm-signatures-"));
  const std::string path = dir + "/bundle.json";
  if (auto st = WritePrivateFile(path, bundle); !st.ok()) {
    removeOwnedDir(dir, sinks, true);
    return WrapText(st.error(), "failed to write bundle file: " + st.error().Message());
  }
  Say(*this, sinks, "Found remote npm provenance file\n");
  SignatureFiles f;
  // The three paths name the same file, as for Python, but BundleURL is not filled in here.
  f.SigPath = f.CertPath = f.BundlePath = path;
  f.FoundSignatures = true;
  f.SignatureSource = "remote";
  return std::optional<SignatureFiles>(std::move(f));
}

// A missing bundle is not an error here, unlike in the Python lookup: the caller gets a record
// without paths and must look at FoundSignatures. A failed fetch is an error. The folder survives
// only when a bundle was found.
Result<std::optional<SignatureFiles>> EcosystemsProxyClient::FetchMavenSignatures(
    const Context& ctx, const std::string& group_id, const std::string& artifact_id, const std::string& version,
    const std::string& artifact_file, const Sinks& sinks) {
  const std::string group = groupIDToPath(group_id);
  ZOLVA_ASSIGN_OR_RETURN(std::string dir, makeTempDir("zolva-libraries-signatures-"));
  // Only the first repository given for the version is asked; there is no fallback to a later one.
  const std::string word = javaRepoSegments(version).front();
  if (word == "java-remediated") {
    Say(*this, sinks,
        fmt::format("Detected remediated version {}, looking for the signature bundle in {}\n", version, word));
  }
  // The suffix is joined to the file name before escaping, so both form one path segment:
  // "demo-1.0.jar" is requested as "demo-1.0.jar.bundle.json". The group comes from groupIDToPath
  // and is inserted as it is.
  const std::string route = fmt::format("/{}/{}/{}/{}/{}", word, group, EscapeSegment(artifact_id),
                                        EscapeSegment(version), EscapeSegment(artifact_file + ".bundle.json"));
  auto got = fetchFile(ctx, "java", route, dir, opts_.bundle_limit, sinks);
  if (!got.ok()) {
    removeOwnedDir(dir, sinks, true);
    return WrapText(got.error(), "failed to fetch signature bundle: " + got.error().Message());
  }
  SignatureFiles f;
  f.SignatureSource = "remote";
  if (got->empty()) {
    // The empty folder goes now, because a record without paths would give CleanupSignatureFiles
    // nothing to find it by.
    removeOwnedDir(dir, sinks, true);
  } else {
    Say(*this, sinks, "Found remote signature bundle\n");
    f.BundlePath = *got;
    f.FoundSignatures = true;
  }
  return std::optional<SignatureFiles>(std::move(f));
}

// Derives the folders from the recorded paths, so the record must still hold the paths the fetch
// methods set. No record means nothing to do.
void EcosystemsProxyClient::CleanupSignatureFiles(const std::optional<SignatureFiles>& files, const Sinks& sinks) {
  if (!files) return;
  // Only folders this client made are removed: a record pointing elsewhere
  // (or at "." for an empty path) never deletes a user's folder.
  std::vector<std::string> dirs;
  for (const std::string* p : {&files->SigPath, &files->CertPath, &files->BundlePath}) {
    if (p->empty()) continue;
    std::string dir = gopath::Dir(*p);
    // Python and npm records name one file three times; without this test their folder would be
    // removed three times over.
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  for (const std::string& dir : dirs) removeOwnedDir(dir, sinks, false);
}

}  // namespace zolva::ecosystems
