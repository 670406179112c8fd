#include "commands/credhelper.h"

#include <istream>
#include <ostream>

#include "base/gotext.h"
#include "cmdkit/docker_credentials.h"
#include "frame/json_value.h"
#include "frame/useragent.h"

namespace zolva::credhelper {

const Error& ErrCredentialsNotFound() {
  static const Error e = NewError("credentials not found in native keychain");
  return e;
}

std::function<Result<Credentials>(const std::string&)>& GetSource() {
  static std::function<Result<Credentials>(const std::string&)> source =
      [](const std::string&) -> Result<Credentials> { return ErrCredentialsNotFound(); };
  return source;
}

namespace {

const Error& missingServerURL() {
  static const Error e = NewError("no credentials server URL");
  return e;
}

// What a caller may send on standard input: a server URL is one line, and
// the credentials Docker hands "store" are a small JSON object. More is
// refused before it reaches memory, whatever feeds the helper.
constexpr size_t kMaxServerURLBytes = 4096;
constexpr size_t kMaxStoreRequestBytes = 65536;

Result<std::string> readRequest(std::istream& in, size_t cap) {
  std::string text(cap + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > cap) return Errorf("the request on standard input is longer than {} bytes", cap);
  return text;
}

std::string encode(const JSONValue& j) { return gotext::WebSafeJSON(j.Dump(-1)) + "\n"; }

Status get(std::istream& in, std::ostream& out) {
  ZOLVA_ASSIGN_OR_RETURN(std::string request, readRequest(in, kMaxServerURLBytes));
  std::string server = gotext::TrimSpace(request);
  if (server.empty()) return missingServerURL();
  ZOLVA_ASSIGN_OR_RETURN(Credentials creds, GetSource()(server));
  out << encode(JSONValue::Object({{"ServerURL", server}, {"Username", creds.Username}, {"Secret", creds.Secret}}));
  return OkStatus();
}

// Store and erase change nothing: the platform's tokens live in our own cache.
Status store(std::istream& in) {
  ZOLVA_ASSIGN_OR_RETURN(std::string request, readRequest(in, kMaxStoreRequestBytes));
  return cmdkit::CheckDockerStoreRequest(request);
}

Status erase(std::istream& in) {
  ZOLVA_ASSIGN_OR_RETURN(std::string request, readRequest(in, kMaxServerURLBytes));
  if (gotext::TrimSpace(request).empty()) return missingServerURL();
  return OkStatus();
}

}  // namespace

int Serve(const std::string& name, const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  std::string usage = "Usage: " + name + " <store|get|erase|list|version>";
  std::string version = name + " (zolva) " + useragent::Version();
  if (args.size() != 1) {
    out << usage << "\n";
    return 1;
  }
  const std::string& action = args[0];
  if (action == "--version" || action == "-v") {
    out << version << "\n";
    return 0;
  }
  if (action == "--help" || action == "-h") {
    out << usage << "\n";
    return 0;
  }
  Status s;
  if (action == "get") s = get(in, out);
  else if (action == "store") s = store(in);
  else if (action == "erase") s = erase(in);
  else if (action == "list") out << "{}\n";
  else if (action == "version") out << version << "\n";
  else s = Errorf("{}: unknown action: {}", name, action);
  out.flush();
  if (s.ok()) return 0;
  out << s.error().Message() << "\n" << std::flush;
  return 1;
}

}  // namespace zolva::credhelper
