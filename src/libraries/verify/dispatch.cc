// The input dispatch: what one input of `libraries verify` is (a Yarn
// cache, an image, a remote reference or a local path) and which analysis
// it goes to; a local file whose signature verifies is not opened at all.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/url_origin.h"
#include "libraries/lockfile/detect.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/filetypes.h"

namespace zolva::analyzer {

namespace {

Analysis failed(Error err) { return {std::nullopt, std::move(err)}; }

std::string lowerBaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return gotext::ToLower(slash == std::string::npos ? p : p.substr(slash + 1));
}

bool endsWith(const std::string& s, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view x : suffixes) {
    if (gotext::HasSuffix(s, x)) return true;
  }
  return false;
}

// Whether something exists at `path` (links not followed).
bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool isImageReference(std::string_view input) {
  if (gotext::HasPrefix(input, "docker-archive:") || gotext::HasPrefix(input, "tar:")) return true;
  const size_t slash = input.find_last_of('/');
  if (slash != std::string_view::npos) return input.substr(slash + 1).find(':') != std::string_view::npos;
  if (input.find(':') == std::string_view::npos) return false;
  if (input.size() <= 2 || input[1] != ':') return true;
  return input[2] != '\\' && input[2] != '/';
}

std::string extractMavenPath(std::string_view reference) {
  if (reference.find("maven2") == std::string_view::npos || !gotext::HasSuffix(gotext::ToLower(reference), ".jar")) {
    return "";
  }
  std::vector<std::string> pieces = gotext::Split(reference, "/maven2/");
  return pieces.size() == 2 ? pieces[1] : "";
}

namespace {

// What an input's line says once the registry fell silent after it had
// answered (`stopped`, the run's verdict): that it stopped answering, with
// this input's own failure (`own`), so that the line of an input the run
// no longer asked names its own request, not the one that took the
// verdict. Any other stop is said as it is.
Error stoppedPartWay(const Error& stopped, const Error& own) {
  if (!Is(stopped, netidle::ErrOriginFailed()) || !netidle::Unanswered(stopped)) return stopped;
  const std::string request = netidle::NotAskedRequest(own);
  if (!request.empty()) return WrapText(stopped, request + ": not asked: the registry had stopped answering");
  return WrapText(stopped, "the registry stopped answering part way: " + (own ? own : stopped).Message());
}

}  // namespace

Analysis Analyzer::Analyze(const Context& ctx, const std::string& input) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    command_ = ctx;
  }
  clearRunErr();
  Analysis got = analyze(ctx, input);
  Error stopped = runErr();
  // A service that answered none of the run's requests ends it as a dead
  // one does, once each request's fallback was asked too.
  if (!stopped && ecosystemsClient_) stopped = netidle::SilentThroughout(OriginOf(ecosystemsClient_->baseURL()));
  if (stopped) {
    // What was checked before the registry denied access, or stopped
    // answering after it had answered, is reported with the error; a
    // registry that answered nothing of the run leaves nothing to report.
    const bool served = ecosystemsClient_ && netidle::HasAnswered(OriginOf(ecosystemsClient_->baseURL()));
    if (netidle::JudgesTheRun(stopped) && !served) return failed(stopped);
    return {std::move(got.result), stoppedPartWay(stopped, ownRunErr())};
  }
  if (got.err) return failed(std::move(got.err));
  return got;
}

Analysis Analyzer::analyze(const Context& parent, const std::string& input) {
  Context ctx = parent;
  CancelFunc cancel = [] {};
  if (analysisTimeout_.count() > 0) std::tie(ctx, cancel) = WithTimeout(parent, analysisTimeout_);
  struct Release {
    CancelFunc& f;
    ~Release() { f(); }
  } release{cancel};

  resetArtifactMetadata();
  if (input.empty()) return failed(NewError("path cannot be empty"));
  if (gotext::HasPrefix(input, "yarn:")) {
    const std::string rest = input.substr(5);
    if (verbose_) printf("Detected Yarn Classic cache prefix: {}\n", rest);
    return VerifyYarnClassicCache(ctx, rest);
  }
  // A file or folder that exists is analysed as such, whatever its name
  // holds ("build/app:final.jar" is no image tag).
  if (isImageReference(input) && !pathExists(input)) {
    if (verbose_) printf("Analyzing as OCI container image: {}\n", input);
    return analyzeImage(ctx, input);
  }
  for (std::string_view prefix : {"jfrog:", "cloudsmith:", "remote:"}) {
    if (gotext::HasPrefix(input, prefix)) return analyzeRemoteArtifact(ctx, input);
  }
  return analyzeLocalPath(ctx, input);
}

Analysis Analyzer::analyzeLocalPath(const Context& ctx, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) {
      return failed(Errorf("permission denied: Cannot read {} - Check file permissions", path));
    }
    if (err == ENOENT || err == EINVAL) return failed(Errorf("file not found: {}", path));
    return failed(WrapText(NewError(std::strerror(err)), fmt::format("failed to access path {}: {}", path, std::strerror(err))));
  }
  if (S_ISDIR(st.st_mode)) return analyzeDirectory(ctx, path);
  if (jslockfile::IsLockfileName(path)) {
    if (verbose_) printf("Detected JavaScript lockfile: {}\n", path);
    return VerifyLockfile(ctx, path);
  }
  Result signature;
  signature.Details = "No verification detected";
  performSignatureVerification(ctx, path, signature);
  if (signature.VerificationCoverage == 100) {
    if (verbose_) printf("Signature verification successful, considering artifact fully built from source\n");
    return {std::move(signature), {}};
  }
  return analyzeLocalArtifact(ctx, path, signature);
}

Analysis Analyzer::analyzeLocalArtifact(const Context& ctx, const std::string& path, const Result& signature) {
  const std::string name = lowerBaseName(path);
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  Analysis got;
  if (endsWith(name, {".zip"})) {
    progress("Analyzing ZIP archive");
    got = analyzeZip(ctx, path);
  } else if (filetypes::IsNpmPackage(name)) {
    progress("Analyzing npm package");
    got = analyzeNpmTarball(ctx, path);
  } else if (endsWith(name, {".tar", ".tar.gz", ".tgz"}) || ext == ".gz") {
    progress("Analyzing TAR archive");
    got = analyzeTar(ctx, path);
  } else if (endsWith(name, {".jar", ".war", ".ear"})) {
    progress("Analyzing Java artifact");
    got = analyzeJavaArtifact(ctx, path);
  } else if (endsWith(name, {".whl"})) {
    progress("Analyzing Python wheel");
    got = analyzePythonWheel(ctx, path);
  } else if (endsWith(name, {".apk"})) {
    progress("Analyzing APK package");
    got = analyzeApk(ctx, path);
  } else {
    return tryAnalyzeAsOCITarball(ctx, path, name);
  }
  if (got.err) return failed(std::move(got.err));
  return {mergeVerificationMethods(signature, got.result), {}};
}

Analysis Analyzer::tryAnalyzeAsOCITarball(const Context& ctx, const std::string& path, const std::string& lower_name) {
  if (verbose_) printf("Trying to analyze as OCI container image tarball: {}\n", path);
  Analysis got = analyzeImage(ctx, "docker-archive:" + path);
  if (!got.err) return got;
  if (verbose_) printf("Unsupported file type: {}\n", lower_name);
  const size_t dot = lower_name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : lower_name.substr(dot);
  return failed(Errorf("unsupported file type {}. Supported: .jar, .war, .ear, .whl, .tar, .tar.gz, .zip, .apk, or "
                       "container images",
                       gotext::Quote(ext)));
}

Analysis Analyzer::analyzeRemoteArtifact(const Context& ctx, const std::string& reference) {
  if (verbose_) printf("Analyzing as remote artifact: {}\n", reference);
  progress("Downloading remote artifact");
  auto fetched = FetchArtifact(ctx, reference);
  if (!fetched.ok()) return failed(Wrap(fetched.error(), "failed to fetch remote artifact"));
  updateArtifactMetadata([&](ArtifactMetadata& m) { m.OriginalURL = fetched->reference; });
  struct Remove {
    Analyzer& a;
    std::string path;
    ~Remove() {
      Status removed = files::RemoveConfined(path, files::Confinement::OwnTemporary());
      if (!removed.ok() && a.verbose())
        a.printf("Warning: Failed to remove temporary file: {}\n", std::strerror(files::ErrnoOf(removed.error())));
    }
  } remove{*this, fetched->path};
  if (std::string maven = extractMavenPath(reference); !maven.empty()) {
    updateArtifactMetadata([&](ArtifactMetadata& m) { m.MavenURLPath = maven; });
    if (verbose_) printf("Setting Maven coordinates from URL: {}\n", maven);
  }
  auto kind = filetypes::GuessArtifactType(reference);
  if (!kind.ok()) return failed(Wrap(kind.error(), "failed to determine artifact type"));
  return analyzeByType(ctx, fetched->path, *kind);
}

Analysis Analyzer::analyzeByType(const Context& ctx, const std::string& path, const std::string& kind) {
  Analysis got;
  if (kind == "tar") {
    progress("Analyzing TAR archive");
    got = analyzeTar(ctx, path);
  } else if (kind == "zip") {
    progress("Analyzing ZIP archive");
    got = analyzeZip(ctx, path);
  } else if (kind == "java") {
    progress("Analyzing Java artifact");
    got = analyzeJavaArtifact(ctx, path);
  } else {
    progress("Analyzing Python wheel");
    got = analyzePythonWheel(ctx, path);
  }
  if (got.err) return failed(Wrap(got.err, "failed to analyze artifact"));
  return got;
}

}  // namespace zolva::analyzer
