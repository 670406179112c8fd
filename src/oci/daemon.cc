/*
 * Reads an image out of a local container engine over its HTTP API and presents it as an oci
 * Image. The engine address is resolved first, the image is inspected, and its export is then read
 * as a tarball. That export is either requested through an opener when the tarball code asks for
 * it, or copied once to a temporary file that lives as long as the returned image.
 */
#include "base/url.h"
#include "oci/daemon.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"
#include "oci/errors.h"
#include "oci/tarball.h"
#include "oci/transport.h"

namespace zolva::oci::daemon {
namespace {

constexpr const char* kDefaultHost = "unix:///var/run/docker.sock";

struct endpoint {
  std::string base;  // "http://localhost" or "http://host:port"
  // Empty for a TCP engine; otherwise the socket path, and the host in base is then only there to
  // form a valid URL.
  std::string socket;
};

Result<endpoint> parseHost(std::string host) {
  if (host.empty()) {
    const char* env = std::getenv("DOCKER_HOST");
    host = env && *env ? env : kDefaultHost;
  }
  if (gotext::HasPrefix(host, "unix://")) return endpoint{"http://localhost", host.substr(7)};
  if (gotext::HasPrefix(host, "tcp://")) return endpoint{"http://" + host.substr(6), ""};
  return Errorf("unsupported engine address {}", gotext::Quote(host));
}

// The engine's JSON error ({"message": ...}) as text.
Error engineError(HttpResponse& resp, const std::string& what) {
  std::string body;
  if (resp.body) {
    // A body that can't be read leaves the text empty, and the error is still returned with what
    // was being done.
    auto b = ReadAll(*resp.body, kErrorBodyReadCap);
    if (b.ok()) body = *b;
  }
  std::string message;
  auto doc = boundedjson::ParseOrDiscarded(body);
  if (doc.is_object() && doc.contains("message") && doc["message"].is_string()) {
    message = doc["message"].get<std::string>();
  } else {
    // Not the expected JSON, so the raw body serves as the message. Either way the text comes from
    // the engine, so it is sanitized and bounded before it is shown.
    message = body;
  }
  return Errorf("{}: Error response from daemon: {}", what, style::SanitizeBounded(message, kErrorBodyCap));
}

// Returns a response whatever its status; callers compare it with 200 themselves and pass others
// to engineError.
Result<HttpResponse> get(const Options& opts, const std::shared_ptr<Transport>& t, const endpoint& ep,
                         const std::string& path) {
  HttpRequest req;
  req.url = ep.base + path;
  return t->RoundTrip(opts.ctx, std::move(req));
}

// Keeps the transport alive while the export is read.
class heldReader : public Reader {
 public:
  heldReader(ReaderPtr inner, std::shared_ptr<Transport> t) : inner_(std::move(inner)), t_(std::move(t)) {}
  Result<size_t> Read(char* buf, size_t n) override { return inner_->Read(buf, n); }

 private:
  ReaderPtr inner_;
  std::shared_ptr<Transport> t_;
};

// Removes the buffered export when the image is gone.
class bufferedImage : public oci::Image {
 public:
  bufferedImage(ImagePtr inner, std::string path) : inner_(std::move(inner)), path_(std::move(path)) {}
  ~bufferedImage() override { (void)files::RemoveConfined(path_, files::Confinement::OwnTemporary()); }
  Result<std::string> MediaType() override { return inner_->MediaType(); }
  Result<std::string> RawManifest() override { return inner_->RawManifest(); }
  Result<std::string> RawConfigFile() override { return inner_->RawConfigFile(); }
  Result<std::vector<LayerPtr>> Layers() override { return inner_->Layers(); }
  Result<LayerPtr> LayerByDigest(const Hash& digest) override { return inner_->LayerByDigest(digest); }

 private:
  ImagePtr inner_;
  std::string path_;
};

}  // namespace

Result<ImagePtr> Image(const Reference& ref, const Options& opts) {
  ZOLVA_ASSIGN_OR_RETURN(endpoint ep, parseHost(opts.host));
  TransportOptions to;
  to.unix_socket = ep.socket;
  auto t = std::make_shared<Transport>(to);
  std::string name = ref.Name();
  std::string what = fmt::format("reading image {} from the local engine", ref.String());

  // Asking first gives a clean "No such image" before any export starts.
  auto inspect = get(opts, t, ep, "/images/" + name + "/json");
  if (!inspect.ok()) return Wrap(inspect.error(), what);
  if (inspect->status != 200) return engineError(*inspect, what);
  inspect->body.reset();

  // The name sits in a query value here, so characters such as "/" and ":" must be escaped, unlike
  // in the inspect path above.
  std::string exportPath = "/images/get?names=" + QueryEscape(name);
  // Captures by value because the opener can be called after this function has returned. Each call
  // sends a new export request.
  tarball::Opener open = [opts, t, ep, exportPath, what]() -> Result<ReaderPtr> {
    ZOLVA_ASSIGN_OR_RETURN(HttpResponse resp, get(opts, t, ep, exportPath));
    if (resp.status != 200) return engineError(resp, what);
    return ReaderPtr(std::make_unique<heldReader>(std::move(resp.body), t));
  };
  if (!opts.buffered) {
    auto img = tarball::Image(open, "");
    if (!img.ok()) return Wrap(img.error(), what);
    return img;
  }

  Result<files::TempFile> made = files::MakeTempFile("zolva-engine-export-");
  if (!made.ok()) return Errorf("{}: creating a temporary file failed", what);
  const std::string tmpl = made->path;
  int fd = made->fd.release();
  ZOLVA_ASSIGN_OR_RETURN(ReaderPtr body, open());
  Status copied = Drain(*body, [fd](std::string_view chunk) -> Status {
    // write may take fewer bytes than it was given, so the loop goes on with the rest: of 100
    // bytes with 60 written, the next turn offers 40.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0) return NewError("writing the temporary export failed");
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return OkStatus();
  });
  ::close(fd);
  // No bufferedImage owns the file yet, so a failed copy has to remove it here, as does a failed
  // parse below.
  if (!copied.ok()) {
    (void)files::RemoveConfined(tmpl, files::Confinement::OwnTemporary());
    return Wrap(copied.error(), what);
  }
  auto img = tarball::ImageFromPath(tmpl, "");
  if (!img.ok()) {
    (void)files::RemoveConfined(tmpl, files::Confinement::OwnTemporary());
    return Wrap(img.error(), what);
  }
  // From here on the file belongs to the returned image, whose destructor deletes it when the last
  // shared pointer goes.
  return ImagePtr(std::make_shared<bufferedImage>(*img, tmpl));
}

}  // namespace zolva::oci::daemon
