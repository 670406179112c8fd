// .zolvane/ci/identities.yaml: the workload identities checks may hold,
// who may hold them on which runs, and the provider each federates to.
#include <algorithm>

#include <re2/re2.h>

#include "base/gotext.h"
#include "base/names.h"
#include "base/url.h"
#include "checks/authored/parser.h"
#include "checks/platformsettings/platform_settings.h"
#include "checks/workflowidentity/workflowidentity.h"

namespace zolva::authored {

using gotext::Quote;

namespace {

constexpr size_t kMaxLabels = 16;
// Measured in bytes, so a label in a multi-byte script reaches the limit with fewer characters.
constexpr size_t kMaxLabelBytes = 256;

// The tag test refuses keys that YAML resolves to another type, such as an unquoted 123, before
// the spelling is looked at.
bool validIdentityKey(const Node* key) {
  return key != nullptr && key->IsScalar() && key->Tag == "!!str" && LowerDashName(key->Value, 48);
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Decodes each sequence and checks the resulting code point, not just the byte pattern. For E2 82
// AC the lead byte gives n = 3 and cp = 0x2; the next two bytes make it 0x82 and then 0x20AC,
// which lies in the three-byte range and passes.
bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte alone fixes the length. A stray continuation byte (0x80 to 0xBF) or a byte
    // from 0xF8 up matches no pattern and gives 0, which is refused.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length test must precede the inner loop, which reads n - 1 bytes ahead.
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written in more bytes than they need, values above 0x10FFFF, and
    // surrogates. C0 AF, for example, decodes to 0x2F, which is below 0x80 and so has no business
    // in two bytes.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Works on bytes and expects input that validUTF8 has accepted. There 0xC2 can only be a lead
// byte, so the two-byte test cannot match in the middle of another character.
bool controlCharacter(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

}  // namespace

// Accepts one full, literal ref, following Git's naming rules. `refs/heads/main` passes; `main`
// lacks the prefix and `refs/heads/` ends in an empty part. An empty string fails too, which
// parseIdentity uses to catch a missing ref.
bool identityRef(std::string_view ref) {
  for (char c : ref)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  if (!gotext::HasPrefix(ref, "refs/")) return false;
  // With `*`, `?` and `[` refused, a stored ref cannot be a pattern, in keeping with the plain
  // equality test in AllowsPresubmit.
  if (ref.find_first_of(" ~^:?*[\\") != std::string_view::npos) return false;
  if (ref.find("..") != std::string_view::npos || ref.find("@{") != std::string_view::npos) return false;
  for (const std::string& part : gotext::Split(ref, "/"))
    if (part.empty() || part.front() == '.' || part.back() == '.' || gotext::HasSuffix(part, ".lock")) return false;
  return true;
}

// Accepts scheme and host and nothing more; a lone trailing slash already gives a nonempty path
// and fails. Comparing Hostname() with host rules out a port. The closing comparison with String()
// refuses text that parses but would be written back differently.
bool STSOrigin(std::string_view text) {
  auto u = ParseURL(text);
  if (!u.ok()) return false;
  return u->scheme == "https" && !u->host.empty() && u->Hostname() == u->host && u->host.find(':') == std::string::npos &&
         !u->has_user && u->path.empty() && u->raw_path.empty() && u->raw_query.empty() && !u->force_query &&
         u->fragment.empty() && u->raw_fragment.empty() && u->String() == text;
}

// Returns the first problem found, or nullopt for a usable label. The UTF-8 test has to come
// before controlCharacter, which depends on it. An empty label would be described as consisting of
// dots, so the caller filters those out first.
std::optional<std::string> githubLabelProblem(std::string_view label) {
  if (label.size() > kMaxLabelBytes) return fmt::format("a label must be at most {} bytes", kMaxLabelBytes);
  if (!validUTF8(label)) return "a label must be valid UTF-8";
  if (controlCharacter(label)) return "a label must not contain control characters";
  if (label.find_first_of("/\\%") != std::string_view::npos) return "a label must not contain /, \\, or %";
  if (label.find_first_not_of('.') == std::string_view::npos) return "a label must not consist only of dots";
  return std::nullopt;
}

// Content alternates keys and values, hence the step of two and the `i + 1` bound. The first
// matching key wins, and its value is returned as it stands, without being passed through follow.
// A null result means the key is absent or the node is not a mapping.
const Node* mappingValue(fileParser& p, const Node* node, std::string_view key) {
  const Node* m = p.follow(node);
  if (m == nullptr || !m->IsMapping()) return nullptr;
  for (size_t i = 0; i + 1 < m->Content.size(); i += 2) {
    const Node* k = p.follow(&m->Content[i]);
    if (k != nullptr && k->IsScalar() && k->Value == key) return &m->Content[i + 1];
  }
  return nullptr;
}

// An empty result always means failure, since an empty value is itself refused, and the error is
// already recorded. Callers can therefore test for empty and skip further checks. The tag test
// turns away unquoted numbers and booleans.
std::string fileParser::identityString(const Node* node, std::string_view what) {
  if (node != nullptr && node->IsScalar() && node->Tag == "!!str" && !node->Value.empty()) return node->Value;
  errf(node, "{} must be a nonempty string", what);
  return "";
}

// The returned pointers refer to elements of node->Content, so they are valid only while the
// parsed document lives unchanged. On failure the list is empty and a caller's loop simply does
// nothing.
std::vector<const Node*> fileParser::identityList(const Node* node, std::string_view what) {
  if (node == nullptr || !node->IsSequence() || node->Content.empty()) {
    errf(node, "{} must be a nonempty list", what);
    return {};
  }
  std::vector<const Node*> out;
  for (const Node& item : node->Content) out.push_back(&item);
  return out;
}

// Splits a selector into its three parts: `build.checks.*` becomes {"build", "checks", "*"}. A dot
// inside a name would make a fourth part, so `build.checks.unit.fast` is refused.
std::optional<std::array<std::string, 3>> fileParser::checkSelector(const Node* node) {
  if (node == nullptr || !node->IsScalar()) {
    errf(node, "check selector must be workflow.checks.name");
    return std::nullopt;
  }
  std::string text = identityString(node, "check selector");
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts = gotext::Split(text, ".");
  if (parts.size() != 3) {
    errf(node, "check selector {} must be workflow.checks.name", Quote(text));
    return std::nullopt;
  }
  bool valid = parts[1] == "checks" && parts[0].find_first_of("/\\") == std::string::npos;
  // A star must be the whole part: `*` is a wildcard, while `lint-*` is refused. SelectsCheck thus
  // needs no pattern matching.
  for (const std::string& part : parts)
    valid = valid && !part.empty() && (part.find('*') == std::string::npos || part == "*");
  if (!valid) {
    errf(node,
         "invalid check selector {}: want workflow.checks.name, where workflow and name are literal or a whole \"*\"",
         Quote(text));
    return std::nullopt;
  }
  return std::array<std::string, 3>{parts[0], parts[1], parts[2]};
}

// Collects all keys first and checks how they fit together afterwards, since the file may list
// them in any order. Errors go to the diagnostics and do not stop the read, so the returned
// identity may be incomplete or hold refused values; callers must consult the diagnostics before
// using it.
fileParser::identityRead fileParser::parseIdentity(const Node* node) {
  identityRead out;
  Identity& id = out.identity;
  // Records that the key was written, even if its list was refused. The GitHub branch below needs
  // this, because an empty Audiences vector cannot tell the two cases apart.
  bool audiencesGiven = false;
  auto [pairs, ok] = mapping(node, "identity definition");
  for (const pair& kv : pairs) {
    if (kv.key == "description") {
      const Node* v = follow(kv.val);
      if (v != nullptr && v->IsScalar() && v->Tag == "!!str") id.Description = v->Value;
      else errf(kv.val, "description must be a string");
    } else if (kv.key == "checks") {
      for (const Node* item : identityList(kv.val, "checks"))
        if (auto sel = checkSelector(item)) id.Checks.push_back(std::move(*sel));
    } else if (kv.key == "audiences") {
      audiencesGiven = true;
      for (const Node* item : identityList(kv.val, "audiences")) {
        std::string a = identityString(item, "audience");
        // The comparison has to come before the push, or each audience would match itself.
        if (contains(id.Audiences, a)) errf(item, "duplicate audience {}", Quote(a));
        id.Audiences.push_back(std::move(a));
      }
    } else if (kv.key == "allow") {
      for (const Node* item : identityList(kv.val, "allow")) {
        IdentityRun run;
        auto [fields, good] = mapping(item, "allowed run");
        for (const pair& f : fields) {
          if (f.key == "run") run.Run = identityString(f.val, "run");
          else if (f.key == "ref") run.Ref = identityString(f.val, "ref");
          else if (f.key == "target_ref") run.TargetRef = identityString(f.val, "target_ref");
          else errf(f.keyNode, "unknown allowed run key {}", Quote(f.key));
        }
        // A missing target_ref is an empty string, which identityRef refuses, so one test covers
        // both absent and malformed refs. The opposite field must be empty, which stops a run from
        // carrying two refs.
        if (run.Run == "presubmit") {
          if (!identityRef(run.TargetRef) || !run.Ref.empty())
            errf(item, "presubmit requires a full target_ref and no ref");
        } else if (run.Run == "postsubmit") {
          if (!identityRef(run.Ref) || !run.TargetRef.empty())
            errf(item, "postsubmit requires a full ref and no target_ref");
        } else {
          errf(item, "run must be presubmit or postsubmit");
        }
        // A refused run is still stored, so the check for a nonempty allow list does not add a
        // second, misleading error.
        id.Allow.push_back(std::move(run));
      }
    } else if (kv.key == "ring") {
      // Kept as a raw node: a ring can be resolved only against the trust section, which
      // parseIdentities reads after all identities.
      out.ring = kv.val;
    } else if (kv.key == "gcp") {
      id.GCP = parseIdentityGCP(kv.val);
    } else if (kv.key == "github") {
      id.GitHub = parseIdentityGitHub(kv.val);
    } else if (kv.key == "zolvane") {
      id.Zolvane = parseIdentityZolvane(kv.val);
    } else {
      errf(kv.keyNode, "unknown identity key {}", Quote(kv.key));
    }
  }
  // Without a usable mapping, the checks below would just report every required field as missing.
  if (!ok) return out;
  for (const auto& [dest, cfg] : id.Zolvane)
    if (!contains(id.Audiences, cfg.ExchangeAudience))
      errf(node, "zolvane exchange audience must be listed in identity audiences");
  // A GitHub identity excludes the other providers and audiences, and is limited to presubmit
  // runs. GCP and Zolvane may be combined, and each audience they name must also appear in the
  // identity's own list.
  if (id.GitHub) {
    if (id.GCP || !id.Zolvane.empty())
      errf(node, "identity must name exactly one provider kind: github cannot be combined with gcp or zolvane");
    if (audiencesGiven) errf(node, "github identity must not set audiences: a GitHub installation token has no audience");
    if (id.Checks.empty() || id.Allow.empty()) errf(node, "identity requires nonempty checks and allow");
    if (std::any_of(id.Allow.begin(), id.Allow.end(), [](const IdentityRun& r) { return r.Run != "presubmit"; }))
      errf(node, "github identity allows only presubmit runs: postsubmit writes need verified landing provenance");
  } else {
    if (id.Checks.empty() || id.Audiences.empty() || id.Allow.empty())
      errf(node, "identity requires nonempty checks, audiences, and allow");
    if (id.GCP && !contains(id.Audiences, id.GCP->Audience))
      errf(node, "gcp audience must be listed in identity audiences");
  }
  return out;
}

// Reads labels, permissions and the delegation independently, then applies the rules that link
// them once the loop has seen them all.
IdentityGitHub fileParser::parseIdentityGitHub(const Node* node) {
  IdentityGitHub gh;
  auto [pairs, ok] = mapping(node, "github identity");
  if (!ok) return gh;
  const Node* labelsNode = nullptr;
  // True when `permissions` was written as a mapping, even if no entry in it was accepted. The
  // label rule below needs this, which an empty Permissions map cannot show.
  bool permissionsMapping = false;
  for (const pair& kv : pairs) {
    if (kv.key == "labels") {
      labelsNode = kv.val;
      std::vector<const Node*> items = identityList(kv.val, "github labels");
      if (items.size() > kMaxLabels)
        errf(kv.val, "github labels lists {} labels; at most {} are allowed", items.size(), kMaxLabels);
      for (const Node* item : items) {
        std::string label = identityString(item, "github label");
        // identityString has already reported an empty label, so the content and duplicate checks
        // are skipped for it.
        if (!label.empty()) {
          if (auto problem = githubLabelProblem(label))
            errf(item, "github label {} cannot be matched: {}", Quote(label), *problem);
          if (contains(gh.Labels, label)) errf(item, "duplicate github label {}", Quote(label));
        }
        gh.Labels.push_back(std::move(label));
      }
    } else if (kv.key == "permissions") {
      auto perms = parseGitHubPermissions(kv.val);
      permissionsMapping = perms.has_value();
      if (perms) gh.Permissions = std::move(*perms);
    } else if (kv.key == "sts") {
      gh.STS = parseIdentityGitHubSTS(kv.val);
    } else {
      errf(kv.keyNode, "unknown github identity key {}", Quote(kv.key));
    }
  }
  if (gh.Permissions.empty() && !gh.STS) errf(node, "github identity requires nonempty permissions or an sts delegation");
  // Labels need `pull-requests: write`, except when an sts delegation stands without a permissions
  // mapping. So labels with sts alone pass, while labels with sts and `pull-requests: read` are
  // refused.
  if (labelsNode != nullptr && !(gh.STS && !permissionsMapping)) {
    auto it = gh.Permissions.find("pull-requests");
    if (it == gh.Permissions.end() || it->second != "write") errf(labelsNode, "github labels require pull-requests: write");
  }
  return gh;
}

// nullopt means the node was not a usable mapping; an engaged but empty map means no entry in it
// was accepted. parseIdentityGitHub treats the two differently when it judges labels.
std::optional<std::map<std::string, std::string>> fileParser::parseGitHubPermissions(const Node* node) {
  auto [pairs, ok] = mapping(node, "github permissions");
  if (!ok) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const pair& kv : pairs) {
    if (kv.key == "contents" || kv.key == "metadata") {
      errf(kv.keyNode,
           "github permission {} is implied: contents and metadata read accompany every github identity",
           Quote(kv.key));
    } else if (kv.key == "pull-requests") {
      const Node* v = follow(kv.val);
      if (v != nullptr && v->IsScalar() && v->Tag == "!!str" && (v->Value == "read" || v->Value == "write"))
        out[kv.key] = v->Value;
      else
        errf(kv.val, "github permission {} must be read or write", kv.key);
    } else {
      errf(kv.keyNode, "github permission {} is not supported: version 1 accepts only pull-requests", Quote(kv.key));
    }
  }
  return out;
}

IdentityGitHubSTS fileParser::parseIdentityGitHubSTS(const Node* node) {
  IdentityGitHubSTS sts;
  auto [pairs, ok] = mapping(node, "github sts");
  if (!ok) return sts;
  // One leading character that is not a dot, then up to 99 more, so 1 to 100 in all: `main.v2`
  // matches and `.main` does not. Being static, the pattern is compiled once and shared by later
  // calls.
  static const RE2 policyStem("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$");
  for (const pair& kv : pairs) {
    if (kv.key == "url") {
      sts.URL = identityString(kv.val, "github sts url");
      if (!sts.URL.empty() && !STSOrigin(sts.URL))
        errf(kv.val,
             "github sts url {} must be an HTTPS origin such as {}, with no port, path, query, or trailing slash",
             Quote(sts.URL), platformsettings::kGitHubSTSOrigin);
    } else if (kv.key == "policy") {
      sts.Policy = identityString(kv.val, "github sts policy");
      if (!sts.Policy.empty() && !RE2::FullMatch(sts.Policy, policyStem))
        errf(kv.val,
             "github sts policy {} must name a trust policy file stem: letters, digits, '.', '_', or '-', not "
             "starting with '.'",
             Quote(sts.Policy));
    } else {
      errf(kv.keyNode, "unknown github sts key {}", Quote(kv.key));
    }
  }
  // Also covers a key that was never written, which the loop cannot notice.
  if (sts.URL.empty() || sts.Policy.empty()) errf(node, "github sts requires url and policy");
  return sts;
}

IdentityGCP fileParser::parseIdentityGCP(const Node* node) {
  IdentityGCP gcp;
  auto [pairs, ok] = mapping(node, "gcp identity");
  for (const pair& kv : pairs) {
    if (kv.key == "audience") gcp.Audience = identityString(kv.val, "gcp audience");
    else if (kv.key == "provider") gcp.Provider = identityString(kv.val, "gcp provider");
    else errf(kv.keyNode, "unknown gcp identity key {}", Quote(kv.key));
  }
  if (gcp.Provider.empty() || gcp.Audience.empty()) errf(node, "gcp identity requires provider and audience");
  // Called for its verdict on the provider string; the value it builds on success is not kept.
  if (auto adc = workflowidentity::ADC(gcp.Provider, "/workflow-token"); !adc.ok())
    errf(node, "gcp provider: {}", adc.error().Message());
  return gcp;
}

// Keyed by the binding's name in the file. parseIdentity later compares each ExchangeAudience here
// with the identity's audiences.
std::map<std::string, stsbinding::Config> fileParser::parseIdentityZolvane(const Node* node) {
  std::map<std::string, stsbinding::Config> out;
  auto [pairs, ok] = mapping(node, "zolvane bindings");
  if (pairs.empty()) errf(node, "zolvane bindings must not be empty");
  for (const pair& kv : pairs) {
    stsbinding::Config cfg;
    auto [fields, good] = mapping(kv.val, "zolvane binding");
    for (const pair& f : fields) {
      if (f.key == "identity") cfg.Identity = identityString(f.val, "zolvane identity");
      else if (f.key == "exchange_audience") cfg.ExchangeAudience = identityString(f.val, "zolvane exchange audience");
      else if (f.key == "role") cfg.Role = identityString(f.val, "zolvane role");
      else if (f.key == "scopes")
        for (const Node* item : identityList(f.val, "zolvane scopes")) cfg.Scopes.push_back(identityString(item, "zolvane scope"));
      else errf(f.keyNode, "unknown zolvane binding key {}", Quote(f.key));
    }
    // Validation must come before the move on the next step, which leaves cfg without its
    // contents. A refused binding is still stored, so parseIdentity can check its audience as
    // well.
    if (auto spec = cfg.Binding(kv.key); !spec.ok()) errf(kv.val, "{}", spec.error().Message());
    out[kv.key] = std::move(cfg);
  }
  return out;
}

// Turns the file's bytes into identities and, if present, a trust policy, writing problems to
// diags as it goes. An empty file gives an empty result with no error. Identities are returned
// even when errors were found, so the diagnostics decide whether the result may be used.
identitiesRead parseIdentities(std::string_view bytes, Diagnostics& diags) {
  identitiesRead out;
  fileParser p(std::string(kIdentitiesFile), docKind::docCheckFile, &diags, {});
  // Owns the node tree. The pairs, `order` and `trust` below hold plain pointers into it, so it
  // has to outlive them.
  yaml::StreamRead read = yaml::ReadDocuments(bytes, yaml::Conformance::kStrict);
  if (read.Documents.empty()) {
    if (read.Err) p.add(nullptr, yamlRefusal(read.Err));
    return out;
  }
  // The first document is still read after this error, so its own problems are reported in the
  // same pass.
  if (read.Documents.size() > 1 || read.Err) p.errf(nullptr, "identity file must contain one YAML document");
  const Node& doc = read.Documents.front();
  if (doc.Content.empty()) return out;
  const Node* root = &doc.Content.front();
  // A null with no text, as left by a file of comments, counts as an empty file. A null that is
  // spelled out has text and goes on to the mapping check.
  if (root->IsScalar() && root->Tag == "!!null" && root->Value.empty()) return out;
  std::vector<std::string> walkPath;
  walkExpressions(p, root, walkPath, false);
  auto [pairs, ok] = p.mapping(root, "identity file");
  if (!ok) return out;
  bool hasVersion = false, hasIdentities = false;
  const Node* trust = nullptr;
  struct placed {
    std::string name;
    const Node* key;
    const Node* ring;
  };
  // Keeps the file's order for the ring diagnostics, which the name-sorted map would lose, along
  // with the key and ring nodes needed to point at the right place.
  std::vector<placed> order;
  std::map<std::string, Identity> identities;
  for (const pair& kv : pairs) {
    if (kv.key == "version") {
      hasVersion = true;
      const Node* v = p.follow(kv.val);
      // Both tag and text must match, so a quoted "1" (a string) and other spellings of the
      // integer are refused.
      if (v == nullptr || !v->IsScalar() || v->Tag != "!!int" || v->Value != "1")
        p.errf(kv.val, "identity version must be 1");
    } else if (kv.key == "identities") {
      hasIdentities = true;
      auto [entries, good] = p.mapping(kv.val, "identities");
      for (const pair& e : entries) {
        // The entry is parsed even under a bad name, so errors in its body are reported too.
        if (!validIdentityKey(e.keyNode)) p.errf(e.keyNode, "invalid identity name {}", Quote(e.key));
        fileParser::identityRead id = p.parseIdentity(e.val);
        identities[e.key] = std::move(id.identity);
        order.push_back(placed{e.key, e.keyNode, id.ring});
      }
    } else if (kv.key == "trust") {
      trust = kv.val;
    } else {
      p.errf(kv.keyNode, "unknown identity file key {}", Quote(kv.key));
    }
  }
  if (!hasVersion || !hasIdentities) p.errf(root, "identity file requires version and identities");
  // Handled after the loop because `trust` may appear before or after `identities`. Rings are all
  // or nothing: with a trust section each identity must name one, and without it none may.
  if (trust != nullptr) {
    trustpolicy::Policy policy = p.parseTrust(trust);
    for (const placed& id : order) {
      if (id.ring == nullptr) {
        p.errf(id.key, "identity {} requires a ring: the file's trust section places every identity", Quote(id.name));
        continue;
      }
      auto [ring, valid] = p.trustRing(policy, id.ring, "identity " + id.name + " ring");
      // Identities with a missing or unresolved ring are left out of the policy, each with a
      // diagnostic.
      if (valid) policy.Identities[id.name] = ring;
    }
    out.trust = std::move(policy);
  } else {
    for (const placed& id : order)
      if (id.ring != nullptr)
        p.errf(id.ring, "identity {} sets ring, which requires the file's trust section", Quote(id.name));
  }
  out.identities = std::move(identities);
  return out;
}

// Compares the whole ref, so an entry for `refs/heads/main` does not match the argument `main`. An
// empty Allow list permits nothing.
bool Identity::AllowsPresubmit(std::string_view targetRef) const {
  return std::any_of(Allow.begin(), Allow.end(),
                     [&](const IdentityRun& r) { return r.Run == "presubmit" && r.TargetRef == targetRef; });
}

// The middle part is not compared, since checkSelector stores nothing but "checks" there.
// {"build", "checks", "*"} selects any check of workflow `build` and none of workflow `deploy`.
bool Identity::SelectsCheck(std::string_view workflow, std::string_view check) const {
  return std::any_of(Checks.begin(), Checks.end(), [&](const std::array<std::string, 3>& s) {
    return (s[0] == "*" || s[0] == workflow) && (s[2] == "*" || s[2] == check);
  });
}

}  // namespace zolva::authored
