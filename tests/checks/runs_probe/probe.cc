/*
 * Reads one protobuf message from a file and prints it as JSON, either as the decoded spans of an
 * exec tree or as the message itself. Run picks the command, and both commands load their file
 * through readMessage, which accepts JSON or binary by looking at the content. Results go to one
 * stream and complaints to the other, so output can be compared without diagnostics in it. The
 * return value is 0 on success, 1 when the file or its contents are refused, and 2 for wrong
 * arguments or an unknown type.
 */
#include "probe.h"

#include <fstream>
#include <sstream>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "base/json.h"
#include "checks/runs/exectree.h"
#include "sandbox/runtime/verdict/v1/verdict.pb.h"
#include "sandbox/runtime/workflowrun/v1/exectree.pb.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runsprobe {

namespace {

namespace pb = ::google::protobuf;

constexpr char kUsage[] =
    "usage: runs-probe exectree FILE\n"
    "       runs-probe json TYPE FILE\n"
    "FILE holds the message in protobuf JSON or binary form; TYPE is a full\n"
    "message name or a name of the verdict or workflow-run package.\n";

// False means that the file could not be opened. An empty file succeeds with empty data, which
// readMessage then hands to the binary parser.
bool readFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  data = ss.str();
  return true;
}

// Skips leading blanks and looks for an opening brace. Empty or all-blank data has no such byte
// and counts as binary.
bool looksLikeJSON(const std::string& data) {
  size_t i = data.find_first_not_of(" \t\r\n");
  return i != std::string::npos && data[i] == '{';
}

// Reads `message` from `path`; false with a message on `err`.
bool readMessage(const std::string& path, pb::Message& message, std::ostream& err) {
  std::string data;
  if (!readFile(path, data)) {
    err << "runs-probe: cannot read " << path << "\n";
    return false;
  }
  if (looksLikeJSON(data)) {
    auto status = pb::util::JsonStringToMessage(data, &message);
    if (!status.ok()) {
      err << "runs-probe: " << path << ": " << status.ToString() << "\n";
      return false;
    }
  } else if (!message.ParseFromString(data)) {
    err << "runs-probe: " << path << ": not a " << message.GetTypeName() << "\n";
    return false;
  }
  return true;
}

// The index must be below the number of decoded spans. A span owns a contiguous slice of the
// shared ranges table: first_range 2 with range_count 2 takes entries 2 and 3. The JSON library
// sorts object keys, so the printed order is alphabetical and not the order written here.
nlohmann::json spanLine(const runs::wr::ExecTree& tree, const runs::DecodedTree& decoded, uint32_t index) {
  const runs::Span& s = decoded.spans[index];
  nlohmann::json ranges = nlohmann::json::array();
  for (uint32_t r = s.first_range; r < s.first_range + s.range_count; ++r) {
    const runs::OutputRange& range = decoded.ranges[r];
    ranges.push_back({{"stream", range.stream == runs::wr::STREAM_STDERR ? "stderr" : "stdout"},
                      {"offset", range.offset},
                      {"end", range.end}});
  }
  // A negative parent or name index means there is none and prints as null. Both arms are wrapped
  // as JSON values because a conditional needs one common type.
  nlohmann::json line = {{"span", index},
                         {"parent", s.parent < 0 ? nlohmann::json(nullptr) : nlohmann::json(s.parent)},
                         {"pid", s.pid},
                         {"name", s.name < 0 ? nlohmann::json(nullptr) : nlohmann::json(runs::SpanName(tree, s))},
                         {"durationNs", s.duration_ns},
                         {"exitCode", s.exit_code},
                         {"exitSignal", s.exit_signal},
                         {"flags", s.flags},
                         {"stdoutBytes", s.stdout_bytes},
                         {"stderrBytes", s.stderr_bytes},
                         {"ranges", ranges}};
  return line;
}

int execTree(const std::string& path, std::ostream& out, std::ostream& err) {
  runs::wr::ExecTreeDocument document;
  if (!readMessage(path, document, err)) return 1;
  // The whole document is decoded before anything is printed, so a malformed tree leaves no
  // partial lines on the output.
  auto decoded = runs::DecodeExecTree(document);
  if (!decoded.ok()) {
    err << "runs-probe: " << decoded.error().Message() << "\n";
    return 1;
  }
  for (uint32_t i = 0; i < decoded->spans.size(); ++i) out << spanLine(document.tree(), *decoded, i).dump() << "\n";
  // The summary follows the span lines as the last line, and is the only line when the tree has no
  // spans.
  nlohmann::json summary = {{"topChain", decoded->top_chain}};
  summary["inferredFailure"] =
      decoded->inferred_failure ? nlohmann::json(*decoded->inferred_failure) : nlohmann::json(nullptr);
  out << summary.dump() << "\n";
  return 0;
}

const pb::Descriptor* findType(const std::string& name) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  // Both packages linked in, so that short names resolve.
  (void)runs::wr::WorkflowRun::descriptor();
  (void)::zolvane::sandbox::runtime::verdict::v1::Verdict::descriptor();
  // The name is tried as given before the packages are prefixed. "Verdict" misses here and in the
  // workflow-run package, then resolves in the verdict package; a short name present in both would
  // resolve to the workflow-run one.
  if (const pb::Descriptor* d = pool->FindMessageTypeByName(name)) return d;
  for (const char* pkg : {"zolvane.sandbox.runtime.workflowrun.v1.", "zolvane.sandbox.runtime.verdict.v1."}) {
    if (const pb::Descriptor* d = pool->FindMessageTypeByName(pkg + name)) return d;
  }
  return nullptr;
}

int jsonRoundTrip(const std::string& type, const std::string& path, std::ostream& out, std::ostream& err) {
  const pb::Descriptor* descriptor = findType(type);
  if (!descriptor) {
    err << "runs-probe: unknown message type " << type << "\n";
    return 2;
  }
  // The factory keeps ownership of the prototype; New() makes a separate message that the pointer
  // here owns and frees.
  std::unique_ptr<pb::Message> message(pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
  if (!readMessage(path, *message, err)) return 1;
  std::string json;
  auto status = pb::util::MessageToJsonString(*message, &json);
  if (!status.ok()) {
    err << "runs-probe: " << status.ToString() << "\n";
    return 1;
  }
  out << json << "\n";
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && args[0] == "exectree") return execTree(args[1], out, err);
  if (args.size() == 3 && args[0] == "json") return jsonRoundTrip(args[1], args[2], out, err);
  // A known command with the wrong number of arguments ends here too, the same as an unknown
  // command.
  err << kUsage;
  return 2;
}

}  // namespace zolva::runsprobe
