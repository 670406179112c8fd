#include "probe.h"

#include <atomic>
#include <memory>
#include <sstream>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <fmt/format.h>

#include "base/files.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/sandbox/redact.h"

namespace zolva::sessionsprobe {

namespace {

namespace pb = ::google::protobuf;
namespace sandbox = ::zolva::platform::sandbox;

constexpr char kUsage[] =
    "usage: sessions-probe json TYPE FILE\n"
    "       sessions-probe redact FILE\n"
    "json reads a message of TYPE (a full name or a name of the sessions package)\n"
    "from FILE, in protobuf JSON or binary form, and writes it back in that form.\n"
    "redact reads an AttachRequest in JSON and prints how it renders: as text,\n"
    "through fmt, as a log attribute, and whether the request kept its fields.\n";

// The file's bytes; false with a message on `err`.
bool readFile(const std::string& path, std::string& data, std::ostream& err) {
  Result<std::string> read = files::ReadFile(path, files::Confinement::OwnTemporary());
  if (!read.ok()) {
    err << "sessions-probe: " << read.error().Message() << "\n";
    return false;
  }
  data = std::move(*read);
  return true;
}

bool looksLikeJSON(const std::string& data) {
  size_t i = data.find_first_not_of(" \t\r\n");
  return i != std::string::npos && data[i] == '{';
}

const pb::Descriptor* findType(const std::string& name) {
  (void)sandbox::sv1::Session::descriptor();  // the package linked in and registered
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  if (const pb::Descriptor* d = pool->FindMessageTypeByName(name)) return d;
  return pool->FindMessageTypeByName("zolvane.sandbox.runtime.session.v1." + name);
}

int jsonRoundTrip(const std::string& type, const std::string& path, std::ostream& out, std::ostream& err) {
  const pb::Descriptor* descriptor = findType(type);
  if (!descriptor) {
    err << "sessions-probe: unknown message type " << type << "\n";
    return 2;
  }
  std::unique_ptr<pb::Message> message(pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
  std::string data;
  if (!readFile(path, data, err)) return 1;
  if (!looksLikeJSON(data)) {
    if (!message->ParseFromString(data)) {
      err << "sessions-probe: " << path << ": not a " << descriptor->full_name() << "\n";
      return 1;
    }
    out << message->SerializeAsString();
    return 0;
  }
  if (auto status = pb::util::JsonStringToMessage(data, message.get()); !status.ok()) {
    err << "sessions-probe: " << path << ": " << status.ToString() << "\n";
    return 1;
  }
  std::string json;
  if (auto status = pb::util::MessageToJsonString(*message, &json); !status.ok()) {
    err << "sessions-probe: " << status.ToString() << "\n";
    return 1;
  }
  out << json << "\n";
  return 0;
}

// The request as a log attribute, through the commands' text handler.
std::string logged(const sandbox::sv1::AttachRequest& request) {
  std::ostringstream line;
  std::atomic<int> threshold{loglevel::kInfo};
  logging::Logger logger(Context::Background(), logging::NewTextHandler(&line, &threshold));
  logger.Info("attach request", "request", request);
  std::string text = line.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t at = text.find("request=");
  return at == std::string::npos ? text : text.substr(at + 8);
}

int redact(const std::string& path, std::ostream& out, std::ostream& err) {
  std::string data;
  if (!readFile(path, data, err)) return 1;
  sandbox::sv1::AttachRequest request;
  if (auto status = pb::util::JsonStringToMessage(data, &request); !status.ok()) {
    err << "sessions-probe: " << path << ": " << status.ToString() << "\n";
    return 1;
  }
  const std::string before = request.SerializeAsString();
  out << "text: " << sandbox::RedactedText(&request) << "\n";
  out << "format: " << fmt::format("{:>60}", request) << "\n";
  out << "log: " << logged(request) << "\n";
  out << "kept: " << (request.SerializeAsString() == before ? "yes" : "no") << "\n";
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 3 && args[0] == "json") return jsonRoundTrip(args[1], args[2], out, err);
  if (args.size() == 2 && args[0] == "redact") return redact(args[1], out, err);
  err << kUsage;
  return 2;
}

}  // namespace zolva::sessionsprobe
