// When a check runs and what it may reach: gates, triggers, timeouts, the
// network allowance, the GitHub token, and the descriptive keys.
#include <algorithm>

#include "base/duration.h"
#include "base/gopath.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "checks/authored/condition.h"
#include "checks/authored/parser.h"

namespace zolva::authored {
namespace {

// Counted in characters by runeCount, after trimming, so multi-byte text gets the same allowance
// as ASCII. docsName compares its own limit with the byte length instead.
constexpr size_t kMaxDescription = 1024;
constexpr size_t kMaxDocsName = 128;

// Accepts a bare Markdown file name and no path. The character set leaves out `/` and `\`, and the
// first character must be a letter or digit, so `a.md` passes while `.a.md`, `-a.md` and
// `sub/a.md` fail. parseDocs relies on this when it joins the name to a directory.
bool docsName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDocsName) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(name[0]) || !gotext::HasSuffix(name, ".md") || name.size() < 4) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Steps through the string one decoded rune at a time, so "é" (two bytes) counts as 1. The loop
// advances by the decoded width and needs that width to be nonzero for nonempty input.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += gorune::DecodeRune(s.substr(i)).width;
  return n;
}

}  // namespace

// Reads the gate in two stages. The loop reports problems key by key and records what was present
// and what was usable; the code after it judges combinations, since keys may come in any order.
// nullopt covers every refused gate, and a diagnostic explains it, so a caller cannot take it to
// mean that no gate was written.
std::optional<workflowpb::When> fileParser::parseWhen(const Node* node, std::string_view label) {
  const Node* v = follow(node);
  // A bare word such as `when: requested` gets its own message showing the two mapping forms,
  // ahead of the general mapping error. Doubled braces in these format strings print as single
  // ones.
  if (v != nullptr && v->IsScalar()) {
    errf(node,
         "{}: `when: {}` is not a gate: the request gate is `when: {{requested: true}}`, and the change gate is "
         "`when: {{changed: [globs]}}`",
         label, v->Value);
    return std::nullopt;
  }
  auto [pairs, ok] = mapping(node, std::string(label) + ": when");
  if (!ok) return std::nullopt;
  workflowpb::When when;
  // The has* flags mean the key was written; exprOK and requested mean its value was also
  // accepted. The conflict tests below use the first kind, so a clash is reported even if one of
  // the two values was bad.
  bool hasChanged = false, hasExpr = false, hasRequested = false, exprOK = false, requested = false;
  const Node* requestedKey = nullptr;
  for (const pair& p : pairs) {
    if (p.key == "expr") {
      hasExpr = true;
      auto [text, good] = scalar(p.val, std::string(label) + ": when.expr");
      if (!good) continue;
      // Compiling here ties a bad expression to its place in the file. The compiled form is
      // dropped and the message stores the source text.
      auto compiled = condition::Compile(text);
      if (!compiled) {
        errf(p.val, "{}: `when.expr:` {}", label, compiled.error().Message());
        continue;
      }
      when.set_expr(text);
      exprOK = true;
    } else if (p.key == "changed") {
      hasChanged = true;
      auto globs = stringList(p.val, std::string(label) + ": when.changed");
      if (globs.empty()) {
        errf(p.val,
             "{}: `when.changed:` declares no path globs; the gate needs at least one pattern (omit `when:` to "
             "always run)",
             label);
      }
      for (auto& g : globs) when.add_changed(std::move(g));
    } else if (p.key == "requested") {
      hasRequested = true;
      requestedKey = p.keyNode;
      auto [text, good] = scalar(p.val, std::string(label) + ": when.requested");
      std::optional<bool> b = good ? gotext::ParseBool(text) : std::nullopt;
      // Unparsable text and a plain false are refused alike: leaving the gate out already means
      // "always run", so `requested: false` would add nothing.
      if (!b || !*b) {
        errf(p.val, "{}: `when.requested:` is only ever `true`; omit `when:` to always run", label);
        continue;
      }
      requested = true;
    } else if (p.key == "unchanged") {
      // Refused like an unknown key, but with a message that names `changed:` as the predicate to
      // use.
      errf(p.keyNode,
           "{}: `when.unchanged:` is reserved: the complement gate arrives as a deliberate typed addition if it "
           "earns its way in; `changed:` is the v1 predicate",
           label);
    } else {
      errf(p.keyNode,
           "{}: unknown key `{}:` under when (known: changed, expr, requested) — `when:` is a closed set of "
           "data-only plan-time predicates",
           label, p.key);
    }
  }
  // `requested` excludes both other gates, while `changed` and `expr` may stand together in one
  // gate. Both tests must come before the returns below, or a `changed` list would win and the
  // `requested` key would be dropped silently.
  if (hasChanged && hasRequested) {
    errf(requestedKey,
         "{}: `when:` sets both `changed:` and `requested:`; a check is gated on its paths or on a request, not both "
         "(a request already forces a path-gated check to run)",
         label);
    return std::nullopt;
  }
  if (hasExpr && hasRequested) {
    errf(requestedKey,
         "{}: `when:` sets both `expr:` and `requested:`; a requested check runs when someone asks for it, and a "
         "condition never yields to a request, so the two cannot share a gate",
         label);
    return std::nullopt;
  }
  if (when.changed_size() > 0 || exprOK) return when;
  // Reached with no `changed` or `expr` key in the mapping, because the conflict tests have
  // already returned for those pairs.
  if (requested) {
    workflowpb::When r;
    r.set_requested(true);
    return r;
  }
  // Just the empty mapping still needs a message here. A mapping with keys that produced no gate
  // has had its error reported in the loop.
  if (pairs.empty()) {
    errf(node,
         "{}: `when:` is empty; the gate is `when: {{changed: [globs]}}`, `when: {{expr: <CEL>}}`, or `when: "
         "{{requested: true}}` (omit `when:` to always run)",
         label);
  }
  return std::nullopt;
}

// Returns either one trigger with an empty list, or TRIGGER_UNSPECIFIED with a sorted list of
// several. Callers have to look at both halves. `[postsubmit, postsubmit]` collapses to the single
// form, while `[postsubmit, presubmit]` yields the list form.
std::pair<workflowpb::Trigger, std::vector<workflowpb::Trigger>> fileParser::parseTriggers(const Node* node,
                                                                                           const std::string& name) {
  const Node* v = follow(node);
  // A null node or anything other than a sequence goes to parseTrigger, which does the reporting
  // for those shapes.
  if (v == nullptr || !v->IsSequence()) return {parseTrigger(node, name), {}};
  if (v->Content.empty()) errf(node, "check {}: trigger list must not be empty", name);
  std::vector<workflowpb::Trigger> seen;
  for (const Node& entry : v->Content) {
    workflowpb::Trigger t = parseTrigger(&entry, name);
    // Duplicates are dropped without a diagnostic. A refused entry comes back as
    // TRIGGER_UNSPECIFIED and takes a place in the list like any other value, its error having
    // been recorded by parseTrigger.
    if (std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(t);
  }
  // Sorting makes the result independent of the order in which the file lists the triggers.
  std::sort(seen.begin(), seen.end());
  if (seen.size() == 1) return {seen.front(), {}};
  return {workflowpb::TRIGGER_UNSPECIFIED, seen};
}

// Maps one scalar to its enum value. TRIGGER_UNSPECIFIED is the failure result, and the two
// reserved words get their own explanations instead of the unknown-trigger message.
workflowpb::Trigger fileParser::parseTrigger(const Node* node, const std::string& name) {
  const Node* v = follow(node);
  if (v != nullptr && v->IsMapping()) {
    errf(node,
         "check {}: the structured `trigger:` form (`trigger: {{postsubmit: {{lines: [...]}}}}`) is reserved; write "
         "the bare trigger class — presubmit (the default) or postsubmit — and the trusted-ref set stays the gate "
         "file's word",
         name);
    return workflowpb::TRIGGER_UNSPECIFIED;
  }
  auto [text, ok] = scalar(node, "check " + name + ": trigger");
  if (!ok) return workflowpb::TRIGGER_UNSPECIFIED;
  if (text == "presubmit") return workflowpb::TRIGGER_PRESUBMIT;
  if (text == "postsubmit") return workflowpb::TRIGGER_POSTSUBMIT;
  if (text == "cron") {
    errf(node,
         "check {}: `trigger: cron` is reserved — a scheduled trigger class is a deliberate later addition; convert "
         "the PR/push legs first",
         name);
  } else if (text == "approved") {
    errf(node,
         "check {}: `trigger: approved` is reserved — the gate pass's trigger, the blessing boundary that promotes "
         "config from evidence to authority; presubmit and postsubmit are the v1 classes",
         name);
  } else {
    errf(node, "check {}: unknown trigger {} (presubmit is the default; postsubmit is the other v1 class)", name,
         gotext::Quote(text));
  }
  return workflowpb::TRIGGER_UNSPECIFIED;
}

// Zero and negative durations are refused together with unparsable text, so a returned value is
// strictly positive.
std::optional<google::protobuf::Duration> fileParser::parseTimeout(const Node* node, std::string_view subject) {
  auto [text, ok] = scalar(node, "check " + std::string(subject) + ": timeout");
  if (!ok) return std::nullopt;
  auto d = ParseDuration(text);
  if (!d || d->count() <= 0) {
    errf(node, "check {}: timeout {} is not a positive duration (e.g. 15m, 1h)", subject, gotext::Quote(text));
    return std::nullopt;
  }
  google::protobuf::Duration out;
  // The count is in nanoseconds and splits into whole seconds and a remainder: 1.5s is 1500000000,
  // giving seconds 1 and nanos 500000000. The remainder stays below 1000000000, so it fits in
  // int32_t.
  out.set_seconds(d->count() / 1000000000);
  out.set_nanos(static_cast<int32_t>(d->count() % 1000000000));
  return out;
}

// The policy stays EGRESS_VIOLATION_UNSPECIFIED when the key is absent or its word is unknown; the
// latter also leaves a diagnostic.
std::pair<std::vector<std::string>, workflowpb::EgressViolation> fileParser::parseNetwork(const Node* node,
                                                                                          std::string_view label) {
  std::string l(label);
  auto [pairs, ok] = mapping(node, l + ": network");
  std::vector<std::string> egress;
  workflowpb::EgressViolation policy = workflowpb::EGRESS_VIOLATION_UNSPECIFIED;
  // Returning here keeps the missing-egress error below from being added to a node that is not a
  // usable mapping.
  if (!ok) return {egress, policy};
  for (const pair& p : pairs) {
    if (p.key == "egress") {
      egress = stringList(p.val, l + ": network.egress");
    } else if (p.key == "policy") {
      std::string text = scalar(p.val, l + ": network.policy").first;
      if (text == "destroy") {
        policy = workflowpb::EGRESS_VIOLATION_DESTROY;
      } else if (text == "deny") {
        policy = workflowpb::EGRESS_VIOLATION_DENY;
      } else {
        errf(p.val,
             "{}: unknown network.policy {} (destroy tears the guest down on a forbidden egress; deny refuses the "
             "connection)",
             l, gotext::Quote(text));
      }
    } else {
      errf(p.keyNode, "{}: unknown key `{}:` under network (known: egress, policy)", l, p.key);
    }
  }
  // Also catches a block that sets `policy` alone: a policy for forbidden egress does not count as
  // a network allowance.
  if (egress.empty()) {
    errf(node,
         "{}: `network:` names at least one egress host or CIDR; hermetic is the default — omit `network:` for it "
         "(the deny floor always applies)",
         l);
  }
  return {egress, policy};
}

// Looser than parseNetwork: a missing or empty `egress` gives an engaged, empty Network with no
// error, and `policy` is an unknown key here. nullopt is returned just when the node is not a
// usable mapping.
std::optional<workflowpb::Foreach::Instance::Network> fileParser::parseInstanceNetwork(const Node* node,
                                                                                       std::string_view label) {
  std::string l(label);
  auto [pairs, ok] = mapping(node, l);
  if (!ok) return std::nullopt;
  workflowpb::Foreach::Instance::Network net;
  for (const pair& p : pairs) {
    if (p.key != "egress") {
      errf(p.keyNode, "{}: unknown key {} (known: egress)", l, gotext::Quote(p.key));
      continue;
    }
    const Node* v = follow(p.val);
    if (v == nullptr || !v->IsSequence()) {
      errf(p.val, "{}.egress must be a list of strings", l);
      continue;
    }
    for (const Node& entry : v->Content) {
      auto [text, good] = stringScalar(&entry, l + ".egress entry");
      // A bad entry is left out and the rest are still read, so one pass reports every bad entry
      // in the list.
      if (good) net.add_egress(text);
    }
  }
  return net;
}

// The tag test demands a string as well as the word `read`. Any other node, a null one included,
// is reported and gives the UNSPECIFIED value, never a wider scope.
workflowpb::GitHubTokenAccess fileParser::parseGitHubToken(const Node* node, const std::string& name) {
  const Node* v = follow(node);
  if (v != nullptr && v->IsScalar() && v->Tag == "!!str" && v->Value == "read")
    return workflowpb::GITHUB_TOKEN_ACCESS_READ;
  errf(node, "check {}: `github-token:` must be `read`, the only scope a check can request", name);
  return workflowpb::GITHUB_TOKEN_ACCESS_UNSPECIFIED;
}

// Failure returns an empty string, which differs from the explicit mode "off", so a caller can
// tell a refused setting from a disabled one.
std::string fileParser::parseAgentMode(const Node* node) {
  auto [text, ok] = scalar(node, "requested_checks_agent");
  if (!ok) return "";
  if (text == "off" || text == "comment" || text == "agent") return text;
  errf(node, "unknown `requested_checks_agent: {}` (known: {}, {}, {})", text, "off", "comment", "agent");
  return "";
}

std::string fileParser::parseDescription(const Node* node, const std::string& name) {
  auto [text, ok] = scalar(node, "check " + name + ": description");
  if (!ok) return "";
  // Trimming comes first, so a description of spaces counts as empty and surrounding whitespace
  // does not use up the limit.
  std::string trimmed = gotext::TrimSpace(text);
  if (trimmed.empty()) {
    errf(node,
         "check {}: `description:` is empty; say what the check covers and when it is worth running, or omit the key",
         name);
    return "";
  }
  size_t n = runeCount(trimmed);
  // The limit is inclusive: 1024 characters pass and 1025 are refused. Text that is too long is
  // dropped whole, not cut short.
  if (n > kMaxDescription) {
    errf(node,
         "check {}: `description:` is {} characters, over the {} limit; keep it to what the check covers and when "
         "it is worth running",
         name, n, kMaxDescription);
    return "";
  }
  return trimmed;
}

std::string fileParser::parseDocs(const Node* node, const std::string& name) {
  auto [text, ok] = scalar(node, "check " + name + ": docs");
  if (!ok) return "";
  // Checked before the name, because in another layout no file name would be acceptable and a
  // complaint about its spelling would mislead.
  if (fileKind != docKind::docCheckFile) {
    errf(node, "check {}: `docs:` names a Markdown file beside a check file under {}/; this layout has no place for one",
         name, kCIDir);
    return "";
  }
  if (!docsName(text)) {
    errf(node,
         "check {}: `docs: {}` is not a Markdown file name: name a `<name>.md` beside this file (letters, digits, "
         "`.`, `_`, and `-`, at most {} bytes, no directory)",
         name, text, kMaxDocsName);
    return "";
  }
  // The name holds no separator, so the result stays in the directory of the check file:
  // `x/ci/build.yaml` with `docs: build.md` gives `x/ci/build.md`. Whether that file exists is not
  // tested here.
  return gopath::Dir(filePath) + "/" + text;
}

}  // namespace zolva::authored
