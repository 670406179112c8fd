// Resource classes: the repository's class files (one class per file under
// .zolvane/ci/resources/, or the older single menu file), the `auto` form
// and the inline literal of a session's check.
#include <charconv>

#include "base/gopath.h"
#include "base/gotext.h"
#include "checks/authored/parser.h"
#include "checks/workflowlint/resources.h"

namespace zolva::authored {

using gotext::Quote;

namespace {

// Turns YAML resource classes into workflowpb messages, reporting refusals through Diagnostics and
// mostly reading on so that one run shows several. For the repository's files control starts at
// parseResourceFiles, which hands each class file to parseResourceClassFile, or the legacy file to
// parseResources when no class file stands beside it. Both open their document through fileBody
// and fill classes through parseResourceField. The two fileParser methods read the values a check
// writes itself. The YAML shape is judged here first, and the finished values then go to the
// workflowlint validators.
constexpr std::string_view kLegacyFile = ".zolvane/ci/resources.yaml";

// A base-10 integer tagged !!int that fits 32 bits.
std::optional<int32_t> int32Scalar(const Node* v) {
  // The tag must be !!int, so a quoted "4", which is a string in YAML, is refused although its
  // text is a number.
  if (v == nullptr || !v->IsScalar() || v->Tag != "!!int") return std::nullopt;
  std::string_view text = v->Value;
  // from_chars accepts a leading '-' but not '+', so "+4" has to lose its sign to be read as 4.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The end check refuses text that is only partly decimal: "0x10" stops after the "0". 2147483648
  // does not fit and sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// An unquoted `32` is tagged !!int and fails here, so a size has to carry a unit or be quoted.
bool nonEmptyString(const Node* v) { return v != nullptr && v->IsScalar() && v->Tag == "!!str" && !v->Value.empty(); }

const std::map<std::string_view, workflowpb::AutoKnob>& knobs() {
  // Built once, on first use. The keys are views of string literals, so they stay valid for the
  // whole program.
  static const std::map<std::string_view, workflowpb::AutoKnob> table = {
      {"lean", workflowpb::AUTO_KNOB_LEAN},
      {"balanced", workflowpb::AUTO_KNOB_BALANCED},
      {"fast", workflowpb::AUTO_KNOB_FAST},
      {"max", workflowpb::AUTO_KNOB_MAX}};
  return table;
}

std::string baseStem(std::string_view path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the base name.
  // "a/b/large.yaml" gives "large", while "large.yml" keeps its extension.
  std::string base(path.substr(path.rfind('/') + 1));
  return gotext::HasSuffix(base, ".yaml") ? base.substr(0, base.size() - 5) : base;
}

// The one document of a class or menu file: refusals for none, a decoding
// error or a second document; null when there is nothing to read.
const Node* oneDocument(fileParser& p, const yaml::StreamRead& read, std::string_view what) {
  if (read.Documents.empty()) {
    p.errf(nullptr, "{} must contain one YAML document: {}", what,
           read.Err ? read.Err.Message() : std::string("EOF"));
    return nullptr;
  }
  // The error does not end the reading: the first document is still returned, so its own faults
  // are reported in the same run.
  if (read.Documents.size() > 1 || read.Err) p.errf(nullptr, "{} must contain one YAML document", what);
  const Node& doc = read.Documents.front();
  // An empty plain value is what a file with only a `---` leaves behind. A written `null` or `~`
  // has text, so it passes here and is left to p.mapping.
  if (doc.Content.empty() || (doc.Content[0].IsScalar() && doc.Content[0].Tag == "!!null" &&
                              doc.Content[0].Value.empty())) {
    p.errf(nullptr, "{} must be a mapping", what);
    return nullptr;
  }
  // The result points into `read`, so the caller must keep `read` alive for as long as it uses the
  // nodes.
  return &doc.Content.front();
}

// The entries of the file's one mapping, walked for expressions first.
std::pair<std::vector<pair>, bool> fileBody(fileParser& p, const yaml::StreamRead& read, std::string_view what) {
  const Node* body = oneDocument(p, read, what);
  if (body == nullptr) return {{}, false};
  std::vector<std::string> walkPath;
  walkExpressions(p, body, walkPath, false);
  return p.mapping(body, what);
}

bool versionOne(fileParser& p, const Node* val) {
  const Node* v = p.follow(val);
  // The text itself is compared, so other spellings of one, such as `01` or `0x1`, are refused
  // too.
  if (v != nullptr && v->IsScalar() && v->Tag == "!!int" && v->Value == "1") return true;
  p.errf(val, "resource version must be 1");
  return false;
}

}  // namespace

// Gives nullopt only when the node is not a mapping. A bad field is reported and the rest of the
// platform is still returned, so a caller that needs a fully valid one must also check whether
// diags has grown.
std::optional<workflowpb::Platform> parseResourcePlatform(fileParser& p, const Node* node) {
  auto [pairs, ok] = p.mapping(node, "resource platform");
  if (!ok) return std::nullopt;
  workflowpb::Platform out;
  for (const pair& kv : pairs) {
    if (kv.key == "os") out.set_os(p.stringScalar(kv.val, "platform.os").first);
    else if (kv.key == "architecture") out.set_architecture(p.stringScalar(kv.val, "platform.architecture").first);
    else if (kv.key == "variant") out.set_variant(p.stringScalar(kv.val, "platform.variant").first);
    else if (kv.key == "os_version") out.set_os_version(p.stringScalar(kv.val, "platform.os_version").first);
    else if (kv.key == "os_features") {
      const Node* v = p.follow(kv.val);
      if (v == nullptr || !v->IsSequence()) {
        p.errf(kv.val, "platform.os_features must be a list of strings");
        continue;
      }
      // A bad entry is left out while the good ones are kept in the order written.
      for (const Node& item : v->Content)
        if (auto [text, good] = p.stringScalar(&item, "platform.os_features entry"); good) out.add_os_features(text);
    } else {
      p.errf(kv.keyNode, "unknown resource platform field {}", Quote(kv.key));
    }
  }
  return out;
}

// Shared by the class file and the legacy menu. The key node is passed along so that an unknown
// field is reported at its name rather than at its value.
void parseResourceField(fileParser& p, const std::string& field, const Node* key, const Node* val,
                        workflowpb::ResourceClass& rc) {
  if (field == "cpus") {
    // Only the integer form is checked, so 0 or -2 is stored here and goes on to the validator the
    // caller runs.
    if (auto n = int32Scalar(p.follow(val))) rc.set_cpus(*n);
    else p.errf(val, "cpus must be an integer");
  } else if (field == "memory" || field == "disk") {
    const Node* v = p.follow(val);
    if (!nonEmptyString(v)) {
      p.errf(val, "{} must be a nonempty size string", field);
      return;
    }
    if (field == "memory") rc.set_memory(v->Value);
    else rc.set_disk(v->Value);
  } else if (field == "platform") {
    if (auto platform = parseResourcePlatform(p, val)) *rc.mutable_platform() = std::move(*platform);
  } else {
    p.errf(key, "unknown resource class field {}", Quote(field));
  }
}

std::optional<workflowpb::ResourceClass> parseResourceClassFile(const std::string& path, std::string_view bytes,
                                                                Diagnostics& diags) {
  fileParser p(path, docKind::docCheckFile, &diags, {});
  // The list may already hold refusals from other files, so this file's success is judged by
  // growth from this count and not by emptiness.
  size_t before = diags.size();
  std::string name = baseStem(path);
  // A bad name does not stop the reading, so faults in the file's body show up in the same run.
  if (Status st = workflowlint::ValidateRepositoryClassName(name); !st.ok())
    p.errf(nullptr, "{} (the file's stem names the class)", st.error().Message());
  yaml::StreamRead read = yaml::ReadDocuments(bytes, yaml::Conformance::kStrict);
  auto [pairs, ok] = fileBody(p, read, "resource class file");
  if (!ok) return std::nullopt;
  workflowpb::ResourceClass rc;
  bool hasVersion = false;
  for (const pair& kv : pairs) {
    if (kv.key == "version") {
      // Set before the value is judged: a wrong version is reported by versionOne, and the check
      // after the loop then speaks only for a missing key.
      hasVersion = true;
      versionOne(p, kv.val);
    } else {
      parseResourceField(p, kv.key, kv.keyNode, kv.val, rc);
    }
  }
  if (!hasVersion) p.errf(nullptr, "resource version must be 1");
  // Validation waits for a clean parse. A refused field leaves the class partly filled, and
  // validating that would add errors that merely follow from the first.
  if (diags.size() == before)
    if (Status st = workflowlint::ValidateResourceClass(&rc); !st.ok())
      p.errf(nullptr, "resource class {}: {}", Quote(name), st.error().Message());
  if (diags.size() != before) return std::nullopt;
  return rc;
}

// Gives nullopt only when the file has no readable mapping. Otherwise the map comes back even
// after refusals, so the caller must consult diags before relying on it.
std::optional<ResourceClassMap> parseResources(std::string_view bytes, Diagnostics& diags) {
  fileParser p(std::string(kLegacyFile), docKind::docCheckFile, &diags, {});
  yaml::StreamRead read = yaml::ReadDocuments(bytes, yaml::Conformance::kStrict);
  auto [pairs, ok] = fileBody(p, read, "resource file");
  if (!ok) return std::nullopt;
  ResourceClassMap classes;
  bool hasVersion = false, hasClasses = false;
  for (const pair& kv : pairs) {
    if (kv.key == "version") {
      hasVersion = true;
      versionOne(p, kv.val);
    } else if (kv.key == "resource_classes") {
      hasClasses = true;
      auto [entries, isMap] = p.mapping(kv.val, "resource_classes");
      for (const pair& e : entries) {
        auto [fields, good] = p.mapping(e.val, "resource class");
        if (!good) continue;
        workflowpb::ResourceClass rc;
        for (const pair& f : fields) parseResourceField(p, f.key, f.keyNode, f.val, rc);
        // The class is stored even if one of its fields was refused. A `default` with a bad cpus
        // thus still counts as defined, and the check below does not call it missing.
        classes[e.key] = std::move(rc);
      }
    } else {
      p.errf(kv.keyNode, "unknown resource file field {}", Quote(kv.key));
    }
  }
  if (!hasVersion) p.errf(nullptr, "resource version must be 1");
  // The two checks are chained so that an empty menu draws one message and not a second one about
  // `default`.
  if (!hasClasses || classes.empty()) p.errf(nullptr, "resource_classes must be a nonempty mapping");
  else if (classes.count("default") == 0) p.errf(nullptr, "resource_classes must define default");
  if (Status st = workflowlint::ValidateResourceClasses(&classes); !st.ok()) p.errf(nullptr, "{}", st.error().Message());
  return classes;
}

std::optional<ResourceClassMap> parseResourceFiles(const std::map<std::string, std::string>& files,
                                                                 Diagnostics& diags) {
  ResourceClassMap classes;
  bool classFile = false;
  const std::string* legacy = nullptr;
  for (const auto& [raw, bytes] : files) {
    std::string clean = gopath::Clean(raw);
    // Only remembered here, because whether it may be read depends on class files that can come
    // later in the map. It is noted before the filter below, so it is found whatever classify says
    // of it.
    if (clean == kLegacyFile) legacy = &bytes;
    classified c = classify(clean);
    if (!c.root.empty() || c.cls != 5) continue;
    std::string base = clean.substr(clean.rfind('/') + 1);
    // The last dot decides: "large.v2.yaml" passes with the stem "large.v2", which then faces the
    // name check, while "large.yml" is refused here.
    size_t dot = base.rfind('.');
    if (dot == std::string::npos || base.substr(dot) != ".yaml") {
      diags.push_back(Diagnostic{raw, 0, 0,
                                 "unexpected file under .zolvane/ci/resources/: only <name>.yaml belongs here, one "
                                 "resource class per file"});
      continue;
    }
    // Set before parsing, so even a class file that is refused counts as standing beside the
    // legacy file.
    classFile = true;
    if (auto rc = parseResourceClassFile(clean, bytes, diags)) classes[baseStem(clean)] = std::move(*rc);
  }
  if (legacy != nullptr) {
    // With both forms present the legacy bytes are not parsed, and the classes from the directory
    // are still returned along with the refusal.
    if (classFile) {
      diags.push_back(Diagnostic{std::string(kLegacyFile), 0, 0,
                                 ".zolvane/ci/resources.yaml beside .zolvane/ci/resources/: the legacy file replaces "
                                 "the built-in classes and the directory adds to them, so they do not mix — move its "
                                 "classes to .zolvane/ci/resources/<name>.yaml and delete it"});
    } else {
      return parseResources(*legacy, diags);
    }
  }
  // An absent result covers both no class files and class files that were all refused; only diags
  // tells the two apart.
  if (classes.empty()) return std::nullopt;
  return classes;
}

std::optional<workflowpb::AutoResources> fileParser::parseAutoResources(const Node* node, std::string_view label) {
  const Node* v = follow(node);
  // The scalar form yields the balanced knob, and the scalar's text is not looked at here. Another
  // knob or a platform needs the mapping form.
  if (v != nullptr && v->IsScalar()) {
    workflowpb::AutoResources out;
    out.set_knob(workflowpb::AUTO_KNOB_BALANCED);
    return out;
  }
  auto [pairs, ok] = mapping(node, label);
  if (!ok) return std::nullopt;
  workflowpb::AutoResources out;
  bool hasKnob = false, refused = false;
  for (const pair& kv : pairs) {
    if (kv.key == "auto") {
      auto [text, good] = scalar(kv.val, std::string(label) + ".auto");
      if (!good) {
        refused = true;
        continue;
      }
      auto it = knobs().find(text);
      if (it == knobs().end()) {
        errf(kv.val, "{}: unknown auto knob {} (known: lean, balanced, fast, max)", label, Quote(text));
        refused = true;
        continue;
      }
      out.set_knob(it->second);
      hasKnob = true;
    } else if (kv.key == "platform") {
      // parseResourcePlatform can return a platform although it refused some of its fields, so the
      // growth of diags decides whether the value goes on to ValidatePlatform.
      size_t before = diags->size();
      std::optional<workflowpb::Platform> platform = parseResourcePlatform(*this, kv.val);
      if (platform) *out.mutable_platform() = *platform;
      if (diags->size() != before) {
        refused = true;
      } else if (Status st = workflowlint::ValidatePlatform(platform ? &*platform : nullptr); !st.ok()) {
        errf(kv.val, "{}: {}", label, st.error().Message());
        refused = true;
      }
    } else {
      errf(kv.keyNode, "{}: unknown key `{}:` (known: auto, platform)", label, kv.key);
      refused = true;
    }
  }
  // `auto: turbo` sets refused but not hasKnob, so only the unknown knob is reported. A mapping
  // with just a valid platform sets neither, and that is the case the message below is for.
  if (hasKnob) return refused ? std::nullopt : std::optional(out);
  if (!refused) errf(node, "{}: the mapping form names its knob: `auto: lean | balanced | fast | max`", label);
  return std::nullopt;
}

std::optional<workflowpb::ResourceClass> fileParser::parseResourceLiteral(const Node* node, std::string_view label) {
  auto [pairs, ok] = mapping(node, label);
  if (!ok) return std::nullopt;
  workflowpb::ResourceClass rc;
  bool refused = false, cpus = false, memory = false, disk = false;
  for (const pair& kv : pairs) {
    const Node* v = follow(kv.val);
    if (kv.key == "cpus") {
      std::optional<int32_t> n = int32Scalar(v);
      // The range is checked on the spot, unlike in parseResourceField, so `cpus: 0` is refused at
      // its own value.
      if (!n || *n < 1) {
        errf(kv.val, "{}: cpus must be a positive integer", label);
        refused = true;
        continue;
      }
      rc.set_cpus(*n);
      cpus = true;
    } else if (kv.key == "memory" || kv.key == "disk") {
      if (!nonEmptyString(v)) {
        errf(kv.val, "{}: {} must be a size string such as 32Gi", label, kv.key);
        refused = true;
        continue;
      }
      if (kv.key == "memory") {
        rc.set_memory(v->Value);
        memory = true;
      } else {
        rc.set_disk(v->Value);
        disk = true;
      }
    } else {
      errf(kv.keyNode, "{}: unknown key `{}:` (known: cpus, memory, disk)", label, kv.key);
      refused = true;
    }
  }
  // Leaving here keeps a refused field from being reported as missing as well, since its flag was
  // not set.
  if (refused) return std::nullopt;
  // Only the first gap is named, in this order: a literal with just `memory: 32Gi` is told that
  // cpus is missing.
  const char* missing = !cpus ? "cpus" : !memory ? "memory" : !disk ? "disk" : nullptr;
  if (missing != nullptr) {
    errf(node, "{}: an explicit size names all of cpus, memory, and disk; {} is missing", label, missing);
    return std::nullopt;
  }
  if (Status st = workflowlint::ValidateResourceClass(&rc); !st.ok()) {
    errf(node, "{}: {}", label, st.error().Message());
    return std::nullopt;
  }
  return rc;
}

}  // namespace zolva::authored
