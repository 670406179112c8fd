/*
 * Turns the agent's image, container and exec operations into HTTP requests to the engine, and the
 * answers into JSON, byte streams or errors. An operation goes through call, which reads a whole
 * JSON answer, or straight to stream, which hands back the open body; both rest on send, which
 * builds the URL and uses the transport. New settles address and transport before a client is
 * handed out, and the first request fixes the API version for that client's life. References, IDs
 * and paths are checked or escaped before they enter a URL.
 */
#include "agent/engine/client.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "agent/engine/cli.h"
#include "agent/engine/podman.h"
#include "base/decimal.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"

namespace zolva::agent::docker {
namespace {

using json = nlohmann::json;

constexpr const char* kDefaultHost = "unix:///var/run/docker.sock";
constexpr int64_t kJSONBodyCap = 64 << 20;
constexpr int64_t kErrorBodyCap = 64 << 10;

std::string envOf(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The engine's {"message": ...}, else the body as text, cleaned for a terminal.
Error engineError(oci::HttpResponse& resp) {
  std::string body;
  if (resp.body) {
    // Reads at most 65536 bytes. A failed read is dropped, because the status alone is enough to
    // build the error.
    auto b = oci::ReadAll(*resp.body, kErrorBodyCap);
    if (b.ok()) body = *b;
  }
  auto doc = boundedjson::ParseOrDiscarded(body);
  std::string message = doc.is_object() && doc.contains("message") && doc["message"].is_string()
                            ? doc["message"].get<std::string>()
                            : gotext::TrimSpace(body);
  // Reached for an empty or unreadable body and also for {"message": ""}, so a bare 502 reads
  // "status 502".
  if (message.empty()) message = fmt::format("status {}", resp.status);
  return Error(std::make_shared<EngineError>(resp.status, style::SanitizeStripNewlines(message)));
}

// A version "1.41" as a comparable pair; none for any other form, since
// the version becomes part of every request's path.
std::optional<std::pair<int, int>> versionOf(std::string_view v) {
  // Compared as numbers, 1.9 comes before 1.41; a text comparison would put them the other way
  // round.
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::optional<int> major = decimal::Parse(v.substr(0, dot), 0, 999, decimal::Sign::kNone);
  std::optional<int> minor = decimal::Parse(v.substr(dot + 1), 0, 999, decimal::Sign::kNone);
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// An image reference as a request path: each segment escaped, and no dot
// segment that the HTTP layer would fold into another endpoint.
Result<std::string> imagePath(const std::string& ref) {
  std::string out;
  for (const std::string& seg : gotext::Split(ref, "/")) {
    // "a//b" fails on its empty middle segment, and "a/../b" on the dots.
    if (seg.empty() || seg == "." || seg == "..") return Errorf("invalid image reference {}", gotext::Quote(ref));
    // Segments are never empty at this point, so `out` is empty for the first one only and the
    // slashes fall between segments.
    if (!out.empty()) out += '/';
    out += PathEscape(seg);
  }
  return out;
}

}  // namespace

// Tells a 404 from the engine apart from other failures. An error that holds no EngineError, such
// as a failed connection, gives false.
bool IsNotFound(const Error& err) {
  const auto* e = err.As<EngineError>();
  return e && e->status() == 404;
}

Result<ClientOptions> OptionsFromEnv() {
  ClientOptions o;
  o.host = envOf("DOCKER_HOST");
  o.api_version = envOf("DOCKER_API_VERSION");
  // Any non-empty value switches TLS on, "0" included; only the presence of text is tested.
  if (!envOf("DOCKER_TLS_VERIFY").empty()) {
    std::string dir = envOf("DOCKER_CERT_PATH");
    // With HOME=/home/u the three files are looked for in /home/u/.docker.
    if (dir.empty()) dir = envOf("HOME") + "/.docker";
    o.tls = true;
    o.ca_file = dir + "/ca.pem";
    o.cert_file = dir + "/cert.pem";
    o.key_file = dir + "/key.pem";
  }
  return o;
}

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {}

Result<std::shared_ptr<Client>> Client::New(ClientOptions opts) {
  std::string host = opts.host.empty() ? kDefaultHost : opts.host;
  oci::TransportOptions to;
  to.user_agent = "zolva";
  std::string base;
  if (gotext::HasPrefix(host, "unix://")) {
    to.unix_socket = host.substr(7);
    if (to.unix_socket.empty()) return Errorf("unable to parse docker host {}", gotext::Quote(host));
    // The URL needs some host name, but the connection goes to the socket path set above.
    base = "http://localhost";
  } else if (gotext::HasPrefix(host, "tcp://")) {
    auto u = ParseURL(host);
    if (!u.ok() || u->host.empty()) return Errorf("unable to parse docker host {}", gotext::Quote(host));
    std::string hostport = u->host;
    if (u->Hostname() == hostport) hostport += opts.tls ? ":2376" : ":2375";
    base = (opts.tls ? "https://" : "http://") + hostport;
    if (opts.tls) {
      to.ca_file = opts.ca_file;
      to.client_cert = opts.cert_file;
      to.client_key = opts.key_file;
    }
  } else {
    return Errorf("unable to parse docker host {}: unsupported protocol", gotext::Quote(host));
  }
  // The constructor is private, so make_shared cannot call it. `opts` is moved from here, which is
  // why its host, TLS flag and file names are read above.
  std::shared_ptr<Client> c(new Client(std::move(opts)));
  c->host_ = host;
  c->base_ = base;
  c->transport_ = std::make_shared<oci::Transport>(to);
  return c;
}

// The first caller pings the engine under its own context while concurrent callers wait in
// call_once; later calls return the stored text. A configured version skips the ping.
std::string Client::APIVersion(const Context& ctx) {
  std::call_once(negotiated_, [&] {
    if (!opts_.api_version.empty()) {
      version_ = opts_.api_version;
      return;
    }
    // Set before the ping, so a failed ping or a header that is no version still leaves a usable
    // value.
    version_ = kMaxAPIVersion;
    oci::HttpRequest req;
    req.url = base_ + "/_ping";
    auto resp = transport_->RoundTrip(ctx, std::move(req));
    if (!resp.ok()) return;  // the operation itself reports the unreachable engine
    std::string server = resp->Header("API-Version");
    resp->body.reset();
    std::optional<std::pair<int, int>> theirs = versionOf(server);
    // Only ever lowers the version: an engine at 1.41 gives 1.41, one at 1.47 leaves 1.45.
    // Dereferencing versionOf is fine because kMaxAPIVersion has the required form.
    if (theirs && *theirs < *versionOf(kMaxAPIVersion)) version_ = server;
  });
  return version_;
}

Result<oci::HttpResponse> Client::send(const Context& ctx, const std::string& method, const std::string& path,
                                       const json* body, oci::HttpHeaders headers) {
  oci::HttpRequest req;
  req.method = method;
  req.url = base_ + "/v" + APIVersion(ctx) + path;
  if (body) {
    req.body = body->dump();
    headers.push_back({"Content-Type", "application/json"});
  }
  req.headers = std::move(headers);
  auto resp = transport_->RoundTrip(ctx, std::move(req));
  if (!resp.ok()) {
    return WrapText(resp.error(), fmt::format("Cannot connect to the Docker daemon at {}: {}", host_,
                                              resp.error().Message()));
  }
  return resp;
}

// Gives the body unread, so the caller decides how much to take and when to let go of it. Any
// status outside 200 to 299, a 304 included, becomes an EngineError.
Result<oci::ReaderPtr> Client::stream(const Context& ctx, const std::string& method, const std::string& path,
                                      const json* body, oci::HttpHeaders headers) {
  ZOLVA_ASSIGN_OR_RETURN(oci::HttpResponse resp, send(ctx, method, path, body, std::move(headers)));
  if (resp.status < 200 || resp.status > 299) return engineError(resp);
  // Callers dereference the reader without a null test, so a missing body becomes an empty one.
  if (!resp.body) return oci::StringReader("");
  return std::move(resp.body);
}

// For answers small enough to hold in memory; the read is capped at 64 MiB.
Result<json> Client::call(const Context& ctx, const std::string& method, const std::string& path, const json* body) {
  ZOLVA_ASSIGN_OR_RETURN(oci::ReaderPtr r, stream(ctx, method, path, body));
  ZOLVA_ASSIGN_OR_RETURN(std::string text, oci::ReadAll(*r, kJSONBodyCap));
  // Start, stop and remove succeed with no content. That yields a null value, which is why callers
  // that need a field test is_object first.
  if (gotext::TrimSpace(text).empty()) return json();
  auto doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded()) return Errorf("reading the engine's answer to {} {}: not JSON", method, path);
  return doc;
}

Result<json> Client::ImageInspect(const Context& ctx, const std::string& ref) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, imagePath(ref));
  return call(ctx, "GET", "/images/" + path + "/json");
}

Result<json> Client::ImageHistory(const Context& ctx, const std::string& ref) {
  ZOLVA_ASSIGN_OR_RETURN(std::string path, imagePath(ref));
  return call(ctx, "GET", "/images/" + path + "/history");
}

// The engine can accept the request and fail later, and it reports such a failure inside the
// stream. A good result here means only that the pull began.
Result<oci::ReaderPtr> Client::ImagePull(const Context& ctx, const std::string& ref, const std::string& auth) {
  // The engine takes the whole reference in fromImage; a digest or tag stays in it.
  oci::HttpHeaders headers;
  if (!auth.empty()) headers.push_back({"X-Registry-Auth", auth});
  return stream(ctx, "POST", "/images/create?fromImage=" + QueryEscape(ref), nullptr, std::move(headers));
}

Result<oci::ReaderPtr> Client::ImageExport(const Context& ctx, const std::string& ref) {
  return stream(ctx, "GET", "/images/get?names=" + QueryEscape(ref));
}

Result<std::string> Client::ContainerCreate(const Context& ctx, const json& body) {
  ZOLVA_ASSIGN_OR_RETURN(json doc, call(ctx, "POST", "/containers/create", &body));
  if (!doc.is_object() || !doc.contains("Id") || !doc["Id"].is_string()) {
    return NewError("the engine's answer carries no container ID");
  }
  return doc["Id"].get<std::string>();
}

Status Client::ContainerStart(const Context& ctx, const std::string& id) {
  auto r = call(ctx, "POST", "/containers/" + PathEscape(id) + "/start");
  if (!r.ok()) return r.error();
  return OkStatus();
}

// The request stays open until the container stops, so the caller's context is what limits the
// wait.
Result<int64_t> Client::ContainerWait(const Context& ctx, const std::string& id) {
  ZOLVA_ASSIGN_OR_RETURN(json doc, call(ctx, "POST", "/containers/" + PathEscape(id) + "/wait?condition=not-running"));
  if (!doc.is_object() || !doc.contains("StatusCode") || !doc["StatusCode"].is_number_integer()) {
    return NewError("container wait returned without status");
  }
  // A non-empty message wins over the exit code, even though StatusCode is present as well.
  if (doc.contains("Error") && doc["Error"].is_object() && doc["Error"].contains("Message") &&
      doc["Error"]["Message"].is_string() && !doc["Error"]["Message"].get<std::string>().empty()) {
    return NewError(style::SanitizeStripNewlines(doc["Error"]["Message"].get<std::string>()));
  }
  return doc["StatusCode"].get<int64_t>();
}

// With follow=0 the stream ends after what has been written so far, so a caller wanting all output
// waits for the exit first.
Result<oci::ReaderPtr> Client::ContainerLogs(const Context& ctx, const std::string& id) {
  return stream(ctx, "GET", "/containers/" + PathEscape(id) + "/logs?stdout=1&stderr=1&follow=0&timestamps=0&tail=all");
}

Status Client::ContainerStop(const Context& ctx, const std::string& id) {
  auto r = call(ctx, "POST", "/containers/" + PathEscape(id) + "/stop");
  if (!r.ok()) return r.error();
  return OkStatus();
}

// force=1 lets the engine remove a container that is still running, so no stop is needed
// beforehand.
Status Client::ContainerRemove(const Context& ctx, const std::string& id) {
  auto r = call(ctx, "DELETE", "/containers/" + PathEscape(id) + "?force=1");
  if (!r.ok()) return r.error();
  return OkStatus();
}

Result<json> Client::ContainerInspect(const Context& ctx, const std::string& id) {
  return call(ctx, "GET", "/containers/" + PathEscape(id) + "/json");
}

Result<oci::ReaderPtr> Client::CopyFromContainer(const Context& ctx, const std::string& id, const std::string& path) {
  return stream(ctx, "GET", "/containers/" + PathEscape(id) + "/archive?path=" + QueryEscape(path));
}

// Only registers the command and returns its ID; the command starts with ExecAttach. Without a TTY
// the engine keeps stdout and stderr in separate frames.
Result<std::string> Client::ExecCreate(const Context& ctx, const std::string& container,
                                       const std::vector<std::string>& cmd) {
  json body = {{"AttachStdin", false}, {"AttachStdout", true}, {"AttachStderr", true},
               {"Tty", false},         {"Cmd", cmd}};
  ZOLVA_ASSIGN_OR_RETURN(json doc, call(ctx, "POST", "/containers/" + PathEscape(container) + "/exec", &body));
  if (!doc.is_object() || !doc.contains("Id") || !doc["Id"].is_string()) {
    return NewError("the engine's answer carries no exec ID");
  }
  return doc["Id"].get<std::string>();
}

// Detach false keeps the answer open and carries the output until the command ends.
Result<oci::ReaderPtr> Client::ExecAttach(const Context& ctx, const std::string& exec_id) {
  json body = {{"Detach", false}, {"Tty", false}};
  return stream(ctx, "POST", "/exec/" + PathEscape(exec_id) + "/start", &body);
}

Result<json> Client::ExecInspect(const Context& ctx, const std::string& exec_id) {
  return call(ctx, "GET", "/exec/" + PathEscape(exec_id) + "/json");
}

Result<ClientPtr> NewClient() {
  ZOLVA_ASSIGN_OR_RETURN(ClientOptions opts, OptionsFromEnv());
  auto cli = ResolveCLI();
  // Failing to find a CLI is no error: the environment's host stands. Once one is found, a failure
  // of podmanHost does end the call, and a non-empty answer replaces the host.
  if (cli.ok()) {
    ZOLVA_ASSIGN_OR_RETURN(std::string host, podmanHost(Context::Background(), *cli));
    if (!host.empty()) opts.host = host;
  }
  return Client::New(std::move(opts));
}

Result<ClientPtr> GetSharedClient() {
  // Initialisation of a local static runs once even when threads race for it; the others wait for
  // its result.
  static Result<ClientPtr> shared = NewClient();
  return shared;
}

}  // namespace zolva::agent::docker
