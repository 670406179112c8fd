// zolva libraries go upload: one version of a Go module packed from its
// source directory into a module zip, checked, hashed as go.sum would, and
// published with one PUT to the organization's area of the libraries
// registry (or only validated, --dry-run).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/sigpipe.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "commands/libraries/libraries.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "frame/endpoint_check.h"
#include "frame/httpclient.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "frame/redact.h"
#include "libraries/credentials/token_payload.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/gomod/modfile.h"
#include "libraries/gomod/module.h"
#include "libraries/gomod/zip.h"
#include "oci/transport.h"

namespace zolva::commands::libraries {

namespace {

constexpr char kAuthTokenEnv[] = "ZOLVA_AUTH_TOKEN";
constexpr size_t kErrorBodyLimit = 4096;

struct uploadGoOptions {
  std::string modulePath, version, source, ecosystemsURL, token;
  bool dryRun = false;
};

class librariesUploadGoImpl {
 public:
  explicit librariesUploadGoImpl(Impl impl) : impl_(std::move(impl)) {}
  Status Upload(const Context& ctx, const uploadGoOptions& o);

 private:
  Result<std::string> resolveUploadGoToken(const Context& ctx, const std::string& flagToken, const std::string& host);
  Status printUploadGoResult(const std::string& module, const std::string& version, const std::string& url,
                             int64_t size, const std::string& hash, bool dryRun);
  Impl impl_;
};

bool isRemediatedGoVersion(std::string_view version) {
  const size_t at = version.find("-zvr.");
  if (at == std::string_view::npos) return false;
  const std::string_view rest = version.substr(at + 5);
  return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

Status validateUploadGoOptions(const uploadGoOptions& o) {
  if (Status s = gomod::CheckPath(o.modulePath); !s.ok()) return Wrap(s.error(), "invalid --module-path");
  const std::string quoted = gotext::Quote(o.version);
  if (o.version.empty() || gomod::CanonicalVersion(o.version) != o.version) {
    return Errorf("invalid --version {}: must be a canonical semantic version such as v1.2.3", quoted);
  }
  if (gomod::IsPseudoVersion(o.version)) {
    return Errorf("invalid --version {}: pseudo-versions cannot be published; tag a release version", quoted);
  }
  if (isRemediatedGoVersion(o.version)) {
    return Errorf("invalid --version {}: the -zvr.N suffix is reserved for Zolvane-remediated versions", quoted);
  }
  if (Status s = gomod::Check(o.modulePath, o.version); !s.ok()) return Wrap(s.error(), "module/version mismatch");
  struct stat st {};
  if (::stat(o.source.c_str(), &st) != 0) {
    return Errorf("reading --source: stat {}: {}", o.source, std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Errorf("--source {} is not a directory", gotext::Quote(o.source));
  return OkStatus();
}

// The registry's base URL. The bearer token goes to it, so it must be
// https, or plain http to the loopback interface; nothing else is accepted.
Result<URL> uploadGoBaseURL(const std::string& flag) {
  const std::string raw = flag.empty() ? zolva::libraries::DefaultLibrariesRegistryURL() : flag;
  auto url = ParseURL(raw);
  if (!url.ok()) return Wrap(url.error(), "invalid --ecosystems-url");
  const std::string shown = gotext::Quote(redact::FlagURLCredentials(raw));
  if (url->scheme.empty() || url->host.empty()) {
    return Errorf("invalid --ecosystems-url {}: must include a scheme and host", shown);
  }
  if (url->scheme != "https" && url->scheme != "http") {
    return Errorf("invalid --ecosystems-url {}: the scheme must be https (or http to the loopback interface)", shown);
  }
  if (url->scheme == "http" && !IsLoopbackHost(url->Hostname())) {
    return Errorf("invalid --ecosystems-url {}: plain http is accepted for the loopback interface only, as the "
                  "bearer token is sent to this registry",
                  shown);
  }
  while (!url->path.empty() && url->path.back() == '/') url->path.pop_back();
  while (!url->raw_path.empty() && url->raw_path.back() == '/') url->raw_path.pop_back();
  url->fragment.clear();
  url->raw_fragment.clear();
  return url;
}

Status checkUploadGoModFile(const std::string& source, const std::string& modulePath) {
  const std::string path = source + "/go.mod";
  // Looked for in the module's folder: read there.
  auto data = files::ReadBounded(path, files::kMaxDocumentFileBytes, files::Confinement::Within(source));
  if (!data.ok()) return Wrapf(data.error(), "reading {}", path);
  auto mod = gomod::ParseLax(path, *data);
  if (!mod.ok()) return Wrapf(mod.error(), "parsing {}", path);
  if (!mod->hasModule || mod->modulePath.empty()) return Errorf("{} has no module directive", path);
  if (mod->modulePath != modulePath) {
    return Errorf("go.mod declares module {} but --module-path is {}", gotext::Quote(mod->modulePath),
                  gotext::Quote(modulePath));
  }
  return OkStatus();
}

// The temporary module zip: removed when the run ends, whatever happens.
// While it lives SIGPIPE is held off, so a reader that went away
// (`… 2>&1 | head -1`) fails the writes instead of ending the process
// before the zip is removed.
class tempZip {
 public:
  tempZip() = default;
  tempZip(const tempZip&) = delete;
  tempZip& operator=(const tempZip&) = delete;
  ~tempZip() {
    if (!path.empty()) (void)files::RemoveConfined(path, files::Confinement::OwnTemporary());
  }
  std::string path;
  int64_t size = 0;
  std::string hash;

 private:
  SigpipeHeld pipeHeld_;  // released after the destructor's body has removed the zip
};

Status buildUploadGoZip(const Context& ctx, const uploadGoOptions& o, tempZip& out) {
  Result<files::TempFile> made = files::MakeTempFile("zolva-go-upload-", ".zip");
  if (!made.ok()) return Errorf("creating temp zip: {}", std::strerror(files::ErrnoOf(made.error())));
  const int fd = made->fd.release();
  out.path = made->path;
  auto written = gomod::CreateFromDir(ctx, fd, o.modulePath, o.version, o.source);
  if (!written.ok()) {
    ::close(fd);
    return Wrap(written.error(), "packaging module");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Errorf("sizing module zip: {}", std::strerror(err));
  }
  if (::close(fd) != 0) return Errorf("closing module zip: {}", std::strerror(errno));
  out.size = st.st_size;
  out.hash = written->hash;
  return OkStatus();
}

std::string uploadGoURL(const URL& base, const std::string& modulePath, const std::string& version) {
  auto escapedPath = gomod::EscapePath(modulePath);
  auto escapedVersion = gomod::EscapeVersion(version);
  return base.String() + "/go/" + (escapedPath.ok() ? *escapedPath : modulePath) + "/@v/" +
         (escapedVersion.ok() ? *escapedVersion : version) + ".zip";
}

Error uploadGoStatusError(int status, const std::string& url, const std::string& body) {
  auto parsed = ParseURL(url);
  const std::string host = parsed.ok() ? parsed->Hostname() : "";
  std::string detail = style::Sanitize(body);
  if (detail.empty()) detail = httplog::ReasonPhrase(status);
  switch (status) {
    case 401:
      return Errorf("authentication rejected by {}: {}\nMint a token for this host with 'zolva auth login --audience {} "
                    "--refresh' or pass --token",
                    host, detail, host);
    case 403:
      return Errorf("upload forbidden: {}\nPublishing requires the Go push capability (the \"owner\" or "
                    "\"libraries.go.push\" role) on an organization entitled to Go libraries. A token minted before "
                    "the grant keeps its old capabilities; refresh it with 'zolva auth login --audience {} --refresh'",
                    detail, host);
    case 404:
      return Errorf("registry does not accept uploads at {}: {}\nOrganization publishing may not be enabled on this "
                    "registry",
                    redact::FlagURLCredentials(url), detail);
    case 409:
      return Errorf("version already exists: {}\nUploads are immutable; publish a new version instead", detail);
    case 413:
      return Errorf("module zip too large: {}", detail);
    default:
      return Errorf("upload failed with status {}: {}", status, detail);
  }
}

// The zip file as a request body, read as it is sent.
class fileBody : public oci::Reader {
 public:
  explicit fileBody(int fd) : fd_(fd) {}
  ~fileBody() override { ::close(fd_); }
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Errorf("reading module zip: {}", std::strerror(errno));
      return static_cast<size_t>(got);
    }
  }

 private:
  int fd_;
};

Status putUploadGoZip(const Context& ctx, const std::string& url, const std::string& token, const tempZip& zip) {
  Result<files::UniqueFd> opened = files::OpenRegular(zip.path, files::Confinement::OwnTemporary());
  if (!opened.ok()) return Errorf("opening module zip: {}", std::strerror(files::ErrnoOf(opened.error())));
  const int fd = opened->release();
  oci::HttpRequest req;
  req.method = "PUT";
  req.url = url;
  req.body_stream = std::make_unique<fileBody>(fd);
  req.body_size = zip.size;
  req.headers = {{"Content-Type", "application/zip"}, {"Authorization", "Bearer " + token}};
  // Sent once and never redirected: the transport follows no redirect, so
  // the token reaches only this URL's host and a 3xx fails with its status.
  auto resp = oci::DefaultTransport()->RoundTrip(ctx, std::move(req));
  if (!resp.ok()) return Wrap(resp.error(), "uploading module zip");
  if (resp->status >= 200 && resp->status <= 299) return OkStatus();
  std::string body;
  if (resp->body) {
    auto read = oci::ReadAll(*oci::LimitReader(std::move(resp->body), kErrorBodyLimit), kErrorBodyLimit + 1);
    if (read.ok()) body = *read;
  }
  return uploadGoStatusError(resp->status, url, gotext::TrimSpace(body));
}

Result<std::string> librariesUploadGoImpl::resolveUploadGoToken(const Context& ctx, const std::string& flagToken,
                                                                const std::string& host) {
  if (std::string t = gotext::TrimSpace(flagToken); !t.empty()) return t;
  const char* env = std::getenv(kAuthTokenEnv);
  if (std::string t = gotext::TrimSpace(env ? env : ""); !t.empty()) {
    if (libcredentials::TokenUsableForAudience(t, host)) return t;
    auto audiences = libcredentials::TokenAudiences(t);
    impl_.Warnf("ignoring {}: its audience {} does not include {}; mint one with 'zolva auth token --audience {}'\n",
                kAuthTokenEnv, gotext::FormatList(audiences.ok() ? *audiences : std::vector<std::string>{}),
                gotext::Quote(host), host);
  }
  impl_.Audience = host;
  auto got = impl_.GetToken(ctx);
  if (!got.ok()) {
    return Wrapf(got.error(), "no session for {}: run 'zolva auth login --audience {}' or pass --token", host, host);
  }
  return gotext::TrimSpace(*got);
}

Status librariesUploadGoImpl::printUploadGoResult(const std::string& module, const std::string& version,
                                                  const std::string& url, int64_t size, const std::string& hash,
                                                  bool dryRun) {
  if (impl_.OutputFormat == "json") {
    JSONValue j;
    j["module"] = module;
    j["version"] = version;
    if (!url.empty()) j["url"] = url;
    j["zip_bytes"] = size;
    j["dir_hash"] = hash;
    j["dry_run"] = dryRun;
    return impl_.PrintJSON(j);
  }
  if (dryRun) {
    impl_.Printf("Validated {}@{} (not uploaded)\n", module, version);
  } else {
    impl_.Printf("Uploaded {}@{} to {}\n", module, version, url);
  }
  impl_.Printf("  zip size: {} bytes\n", size);
  impl_.Printf("  go.sum:   {}\n", hash);
  return OkStatus();
}

Status librariesUploadGoImpl::Upload(const Context& ctx, const uploadGoOptions& o) {
  ZOLVA_RETURN_IF_ERROR(validateUploadGoOptions(o));
  ZOLVA_ASSIGN_OR_RETURN(URL base, uploadGoBaseURL(o.ecosystemsURL));
  ZOLVA_RETURN_IF_ERROR(checkUploadGoModFile(o.source, o.modulePath));
  impl_.StateInfof("Packaging {}@{} from {}\n", style::SanitizeStripNewlines(o.modulePath),
                   style::SanitizeStripNewlines(o.version), style::SanitizeStripNewlines(o.source));
  int64_t size = 0;
  std::string hash, shown;
  {
    tempZip zip;
    ZOLVA_RETURN_IF_ERROR(buildUploadGoZip(ctx, o, zip));
    size = zip.size;
    hash = zip.hash;
    if (!o.dryRun) {
      ZOLVA_ASSIGN_OR_RETURN(std::string token, resolveUploadGoToken(ctx, o.token, base.Hostname()));
      const std::string url = uploadGoURL(base, o.modulePath, o.version);
      shown = redact::FlagURLCredentials(url);
      impl_.Infof("Uploading to {}\n", style::SanitizeStripNewlines(shown));
      ZOLVA_RETURN_IF_ERROR(putUploadGoZip(ctx, url, token, zip));
    }
  }
  // The result is printed once the zip is gone.
  return printUploadGoResult(o.modulePath, o.version, shown, size, hash, o.dryRun);
}

constexpr char kUploadLong[] =
    "Package the module at --source into a GOPROXY module zip (the layout that downloading a module with the Go "
    "toolchain produces), validate it locally and upload it to the ecosystems URL followed by "
    "/go/<module>/@v/<version>.zip. The version lands in your organization's own registry, which only your "
    "organization can resolve, beside the shared catalogue; the registry derives the .mod and .info files from the "
    "zip.\n\n"
    "The source directory must hold a go.mod whose module directive matches --module-path. VCS metadata, nested "
    "modules and irregular files are left out automatically. Uploads are immutable: publish a new version instead "
    "of replacing one.\n\n"
    "--version must be a canonical semantic version such as v1.2.3 whose major version agrees with the module path "
    "(a /v2 module publishes v2.x.y). Versions with a -zvr.N suffix are reserved for the Zolvane remediation "
    "pipeline and refused.\n\n"
    "Authentication needs a token minted for the registry host that carries the Go push capability "
    "CAP_LIBRARIES_GO_CREATE, which within an organization the built-in \"owner\" role or the dedicated "
    "\"libraries.go.push\" role grants. Credentials come from --token, else from $ZOLVA_AUTH_TOKEN when its "
    "audience includes the registry host, else from the zolva session for the registry host (created by "
    "\"zolva auth login --audience <host>\"; a browser login opens when no usable session exists). A token minted "
    "before the capability was granted keeps its old capabilities; refresh it with "
    "\"zolva auth login --audience <host> --refresh\".\n\n"
    "Consumers resolve uploaded versions with GOPROXY set to the ecosystems URL followed by /go. Such versions never "
    "appear in the public Go checksum database, so consumers must exclude the module from checksum lookups with "
    "GONOSUMDB or GOPRIVATE.";

constexpr char kUploadExamples[] =
    "  # Publish v1.4.0 of a module from its checkout\n"
    "  zolva libraries go upload --module-path example.com/acme/lib --version v1.4.0 --source .\n\n"
    "  # Only build and check the zip, and show its go.sum hash\n"
    "  zolva libraries go upload --module-path example.com/acme/lib --version v1.4.0 --source . --dry-run\n\n"
    "  # Publish to a non-production registry with a token minted for its host\n"
    "  ZOLVA_AUTH_TOKEN=$(zolva auth token --audience libraries.staging.example.dev) \\\n"
    "    zolva libraries go upload --module-path example.com/acme/lib --version v1.4.0 --source . \\\n"
    "    --ecosystems-url https://libraries.staging.example.dev";

std::unique_ptr<cli::Command> uploadGoCmd() {
  auto opts = std::make_shared<uploadGoOptions>();
  auto impl = std::make_shared<std::unique_ptr<librariesUploadGoImpl>>();
  auto cmd = std::make_unique<cli::Command>("upload", "Upload a Go module version from a source directory.");
  cmd->long_help = kUploadLong;
  cmd->example = kUploadExamples;
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    Impl base = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    base.setFormats({"json"});
    if (!base.AcceptsFormat(base.OutputFormat)) {
      base.Warnf("{} is not a supported output format for go upload. Supported: json. Using default text output.\n\n",
                 gotext::Quote(base.OutputFormat));
      base.OutputFormat.clear();
    }
    *impl = std::make_unique<librariesUploadGoImpl>(std::move(base));
    return OkStatus();
  };
  cmd->run = [opts, impl](cli::Command& c, const cli::Args&) -> Status {
    return (*impl)->Upload(c.GetContext(), *opts);
  };
  cli::FlagSet& f = cmd->LocalFlags();
  f.StringVar(&opts->modulePath, "module-path", "", "",
              "Module path to publish, as in the go.mod module directive (for example example.com/acme/lib). "
              "Required.");
  f.StringVar(&opts->version, "version", "", "", "Canonical semantic version to publish, e.g. v1.4.0. Required.");
  f.StringVar(&opts->source, "source", "", "", "Directory containing the module source, including its go.mod. Required.");
  f.StringVar(&opts->ecosystemsURL, "ecosystems-url", "", "",
              "URL of the Zolvane Libraries registry (default " + zolva::libraries::DefaultLibrariesRegistryURL() +
                  "); the /go registry path is appended automatically");
  endpoints::MarkURL(f, "ecosystems-url");
  f.StringVar(&opts->token, "token", "", "",
              "Bearer token for the registry host. Overrides $ZOLVA_AUTH_TOKEN and the zolva session. Prefer passing "
              "it via the environment to keep it out of shell history.")
      .annotations[kSensitiveAnnotation] = {"true"};
  f.BoolVar(&opts->dryRun, "dry-run", "", false,
            "Build and validate the module zip and report its size and go.sum hash without uploading.");
  cmd->MarkFlagRequired("module-path");
  cmd->MarkFlagRequired("version");
  cmd->MarkFlagRequired("source");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> LibrariesGo() {
  auto cmd = std::make_unique<cli::Command>("go", "Go module registry commands.");
  cmd->AddCommand(uploadGoCmd());
  return cmd;
}

}  // namespace zolva::commands::libraries
