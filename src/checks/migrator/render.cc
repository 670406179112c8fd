// Rendering a draft into the authored checks file: the document through the
// protobuf JSON mapping into a tree, renamed to the authored keys, written
// as YAML in natural key order, annotated with the flagged entries at their
// sites, and read back by the authored parser to prove it means the draft.
#include <algorithm>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/yaml_write.h"
#include "base/json_bounded.h"
#include "checks/authored/authored.h"
#include "checks/migrator/migrator.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::migrator {
namespace {

using nlohmann::json;

// Renders a draft as YAML text and proves that the text reads back as the same workflow.
// RenderYAML prints the message as JSON, and adjustCheck reshapes each check while making matching
// changes to an expected copy of the message. toNode turns the tree into YAML nodes, and
// annotatedYAML then works on the written text line by line to place comments above the checks
// they concern. The annotated text is parsed last and compared with the expected copy, so the
// comments are covered by the proof too.
void rename(json& obj, const char* from, const char* to) {
  auto it = obj.find(from);
  if (it == obj.end()) return;
  json v = std::move(*it);
  obj.erase(it);
  obj[to] = std::move(v);
}

// Edits the JSON and the message as a pair: wherever the authored form cannot say what the message
// held, the message is brought to what the parser will produce. Changing one side alone makes the
// final comparison fail.
Status adjustCheck(const std::string& name, json& check, workflowpb::Job* job) {
  if (job == nullptr || job->ByteSizeLong() == 0) return Errorf("check {} is nil", gotext::Quote(name));
  rename(check, "variables", "vars");
  rename(check, "workingDirectory", "workdir");
  auto env = check.find("environment");
  if (env == check.end() || !env->is_object()) {
    check["environment"] = json::object();
    // Calling the mutable accessor marks the field as present though empty. The comparison tells
    // an absent submessage from an empty one, so this has to match the empty object written above.
    job->mutable_environment();
  } else {
    rename(*env, "variables", "vars");
  }
  // Other network modes keep the keys the JSON mapping gave them. External is expressed through a
  // network object holding the allowlist, so the flat keys are removed first.
  if (job->network() != workflowpb::NETWORK_MODE_EXTERNAL) return OkStatus();
  check.erase("network");
  check.erase("egress");
  check.erase("egressPolicy");
  if (job->egress_size() > 0) {
    json network = {{"egress", json(std::vector<std::string>(job->egress().begin(), job->egress().end()))}};
    if (job->egress_policy() == workflowpb::EGRESS_VIOLATION_DESTROY) network["policy"] = "destroy";
    if (job->egress_policy() == workflowpb::EGRESS_VIOLATION_DENY) network["policy"] = "deny";
    check["network"] = std::move(network);
  } else {
    // With no egress entries no network key is written, so the expected message must hold the
    // unspecified values as well.
    job->set_network(workflowpb::NETWORK_MODE_UNSPECIFIED);
    job->set_egress_policy(workflowpb::EGRESS_VIOLATION_UNSPECIFIED);
  }
  return OkStatus();
}

yaml::Node scalar(std::string text, bool quote) {
  yaml::Node n;
  n.Kind = yaml::NodeKind::kScalar;
  n.Style = quote ? yaml::Style::kDoubleQuoted : yaml::Style::kPlain;
  // Plain text with line breaks, such as a script, becomes a literal block that keeps its lines
  // readable.
  if (!quote && text.find('\n') != std::string::npos) n.Style = yaml::Style::kLiteral;
  n.Value = std::move(text);
  return n;
}

yaml::Node toNode(const json& v) {
  yaml::Node n;
  if (v.is_object()) {
    n.Kind = yaml::NodeKind::kMapping;
    n.Style = v.empty() ? yaml::Style::kFlow : yaml::Style::kBlock;
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // Natural order puts "job2" before "job10", where a bytewise sort would reverse them.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    for (const std::string& k : keys) {
      // A key such as "true" or "10" would be read as a boolean or number if left plain, so it is
      // quoted. String values get the same treatment below.
      n.Content.push_back(scalar(k, yaml::PlainScalarTag(k) != "!!str"));
      n.Content.push_back(toNode(v.at(k)));
    }
    return n;
  }
  if (v.is_array()) {
    n.Kind = yaml::NodeKind::kSequence;
    n.Style = v.empty() ? yaml::Style::kFlow : yaml::Style::kBlock;
    for (const json& e : v) n.Content.push_back(toNode(e));
    return n;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return scalar(s, yaml::PlainScalarTag(s) != "!!str");
  }
  if (v.is_null()) return scalar("null", false);
  // Numbers and booleans are written plain so that they keep their type on reading.
  return scalar(v.dump(), false);
}

// What YAML refuses to read anywhere in a file (control characters other
// than tab, line feed and carriage return; delete; C1 controls; U+FFFE and
// U+FFFF), and the line breaks that would end a comment early (line feed,
// carriage return, next line, the line and paragraph separators).
bool unreadableInComment(uint32_t cp) {
  if (cp < 0x20) return cp != '\t';
  if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE || cp == 0xFFFF;
}

// The text with every character a comment cannot hold written as an
// escape ("\x1b", "\u2028"), and every byte that is not UTF-8 as "\xNN":
// a workflow's or the plane's text never stops the draft from reading back,
// and what it held stays visible.
std::string commentText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    gorune::Decoded d = gorune::DecodeRune(text);
    if (!d.valid) {
      // The cast matters: where char is signed, byte 0xff would otherwise be formatted as a
      // negative number.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (unreadableInComment(d.rune)) {
      // Four digits suffice for the longer form, as the highest character refused is U+FFFF.
      // U+0085 becomes "\x85".
      out += d.rune <= 0xFF ? fmt::format("\\x{:02x}", d.rune) : fmt::format("\\u{:04x}", d.rune);
    } else {
      out.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

// Folding comes before escaping, so line breaks turn into spaces rather than escapes. The detail
// is cut to 60 code points first, which keeps an escape from being split but lets the escaped text
// run longer.
std::string comment(const Entry& e) {
  std::string construct = commentText(Fold(e.Construct, 0)), reason = commentText(Fold(e.Reason, 0));
  std::string detail = commentText(Fold(e.Detail, 60));
  if (!detail.empty()) return fmt::format("# migrator: {} ({}): {}", construct, detail, reason);
  return fmt::format("# migrator: {}: {}", construct, reason);
}

// The check key a line of the "checks" mapping names, if any.
std::optional<std::string> jobKey(std::string_view line) {
  // Relies on jobLine having checked that the line is longer than two characters. The key must
  // stand alone before its colon, which holds for the checks because adjustCheck gives each an
  // environment, making its mapping a non-empty block.
  std::string_view rest = line.substr(2);
  if (rest.empty() || rest.back() != ':') return std::nullopt;
  std::string_view key = rest.substr(0, rest.size() - 1);
  if (!key.empty() && key.front() == '"') {
    // The YAML parser resolves the escapes, so the result can be compared with the site names in
    // the ledger.
    auto doc = yaml::ParseDocument(key);
    if (!doc || doc->Content.empty() || !doc->Content[0].IsScalar() ||
        doc->Content[0].Style != yaml::Style::kDoubleQuoted)
      return std::nullopt;
    return doc->Content[0].Value;
  }
  if (key.size() >= 2 && key.front() == '\'' && key.back() == '\'') {
    std::string out;
    std::string_view inner = key.substr(1, key.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // A doubled quote stands for one: 'it''s' yields it's.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  return std::string(key);
}

// Carries state between calls, so lines must be passed in file order, starting with inChecks
// false. Exactly two spaces of indent mark a check; deeper lines belong to its body, and an
// unindented line ends the section.
std::optional<std::string> jobLine(std::string_view line, bool& inChecks) {
  if (line == "checks:") {
    inChecks = true;
    return std::nullopt;
  }
  if (line.empty() || !inChecks) return std::nullopt;
  if (line[0] != ' ') {
    inChecks = false;
    return std::nullopt;
  }
  if (line.size() > 2 && line[1] == ' ' && line[2] != ' ') return jobKey(line);
  return std::nullopt;
}

std::string annotatedYAML(std::string text, const std::vector<Entry>& flagged) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines = gotext::Split(text, "\n");
  // A first pass collects the keys, so that entries whose site is not among the checks go to the
  // head of the file instead of being lost.
  std::set<std::string> keys;
  bool in = false;
  for (const std::string& l : lines)
    if (auto k = jobLine(l, in)) keys.insert(*k);
  std::vector<std::string> head;
  std::map<std::string, std::vector<std::string>> byCheck;
  for (const Entry& e : flagged) {
    if (!e.Site.empty() && keys.count(e.Site)) byCheck[e.Site].push_back(comment(e));
    else head.push_back(comment(e));
  }
  std::string out;
  for (const std::string& c : head) out += c + "\n";
  in = false;
  // The second pass starts the state afresh and writes the comments just above their key, at the
  // same indent.
  for (const std::string& l : lines) {
    if (auto k = jobLine(l, in)) {
      auto it = byCheck.find(*k);
      if (it != byCheck.end())
        for (const std::string& c : it->second) out += "  " + c + "\n";
    }
    out += l + "\n";
  }
  return out;
}

}  // namespace

Result<std::string> RenderYAML(const workflowpb::Workflow* doc, const std::vector<Entry>& flagged) {
  if (doc == nullptr) return NewError("workflow is nil");
  std::string text;
  google::protobuf::util::JsonPrintOptions opts;
  auto st = google::protobuf::util::MessageToJsonString(*doc, &text, opts);
  if (!st.ok()) return Errorf("writing the workflow as JSON: {}", std::string(st.message()));
  json tree = boundedjson::ParseOrDiscarded(text);
  if (tree.is_discarded() || !tree.is_object()) return NewError("reading the workflow's JSON back failed");
  // The name is dropped here and cleared in the expected message below, as the authored text does
  // not carry it.
  tree.erase("name");
  json checks = json::object();
  if (auto it = tree.find("jobs"); it != tree.end()) {
    checks = std::move(*it);
    tree.erase(it);
  }
  workflowpb::Workflow expected = *doc;
  expected.clear_name();
  for (auto it = checks.begin(); it != checks.end(); ++it) {
    auto job = expected.mutable_jobs()->find(it.key());
    ZOLVA_RETURN_IF_ERROR(adjustCheck(it.key(), it.value(), job == expected.mutable_jobs()->end() ? nullptr : &job->second));
  }
  tree["checks"] = std::move(checks);
  ZOLVA_ASSIGN_OR_RETURN(std::string body, yaml::Write(toNode(tree)));
  // Annotated before parsing, so what is proven is the exact text returned.
  std::string annotated = annotatedYAML("version: 1\n" + body, flagged);
  authored::Result parsed = authored::Parse({{kMigratedPath, annotated}});
  if (!parsed.Workflow) return Wrap(parsed.Err(), "rendered checks configuration");
  // Compared with the adjusted copy, not with the original document, which may still hold the name
  // and network values left out of the text.
  if (!google::protobuf::util::MessageDifferencer::Equals(*parsed.Workflow, expected))
    return NewError("rendered checks configuration changes the workflow when parsed by the PR planner");
  return annotated;
}

}  // namespace zolva::migrator
