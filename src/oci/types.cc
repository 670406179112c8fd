/*
 * Turns manifest, index and config JSON into plain records, and writes manifests, indexes and
 * descriptors back out. The document parsers start in parseObject, so text that is not a JSON
 * object is an error, and descriptors go through readDescriptor wherever they appear. Optional
 * strings and maps of the wrong JSON type count as absent, while a bad descriptor or layer list
 * fails the whole parse. Writing uses descriptorJSON for the nested parts and member for the top
 * level.
 */
#include "oci/types.h"

#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::oci {

using json = nlohmann::json;

namespace media {
// Both tests compare the whole string, so a type with a parameter such as `; charset=utf-8`
// matches neither. Docker's schema 1 types match neither as well, although AcceptedManifestTypes
// lists them.
bool IsIndex(std::string_view mt) { return mt == kOCIIndex || mt == kDockerManifestList; }
bool IsImageManifest(std::string_view mt) { return mt == kOCIManifest || mt == kDockerManifest; }
}  // namespace media

const std::vector<std::string>& AcceptedManifestTypes() {
  // Built once on the first call, even when threads race for it, and kept for the life of the
  // process, so the returned reference stays valid.
  static const std::vector<std::string> kTypes = {
      std::string(media::kOCIManifest),       std::string(media::kOCIIndex),
      std::string(media::kDockerManifest),    std::string(media::kDockerManifestList),
      std::string(media::kDockerManifestV1Signed), std::string(media::kDockerManifestV1),
  };
  return kTypes;
}

std::string Platform::String() const {
  std::string s = os + "/" + architecture;
  if (!variant.empty()) s += "/" + variant;
  if (!os_version.empty()) s += ":" + os_version;
  return s;
}

bool Platform::Satisfies(const Platform& wanted) const {
  // An empty wanted field is a wildcard, and the test runs one way: linux/arm64/v8 satisfies a
  // wanted linux/arm64, but not the reverse. os_features takes no part.
  if (!wanted.os.empty() && os != wanted.os) return false;
  if (!wanted.architecture.empty() && architecture != wanted.architecture) return false;
  if (!wanted.variant.empty() && variant != wanted.variant) return false;
  if (!wanted.os_version.empty() && os_version != wanted.os_version) return false;
  return true;
}

Result<Platform> ParsePlatform(std::string_view text) {
  Platform p;
  std::string_view rest = text;
  // The version is cut off at the first colon before the slashes are split, so a slash after the
  // colon stays in it. `windows/amd64:10.0.1` gives os_version `10.0.1` and leaves `windows/amd64`
  // to split.
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    p.os_version = std::string(rest.substr(colon + 1));
    rest = rest.substr(0, colon);
  }
  std::vector<std::string> parts = gotext::Split(rest, "/");
  // `linux` alone passes and leaves architecture empty, which Satisfies reads as a wildcard on the
  // wanted side. Four parts or an empty os fail.
  if (parts.size() < 1 || parts.size() > 3 || parts[0].empty()) {
    return Errorf("failed to parse platform '{}': expected format os/arch[/variant][:osversion]", text);
  }
  p.os = parts[0];
  if (parts.size() > 1) p.architecture = parts[1];
  if (parts.size() > 2) p.variant = parts[2];
  return p;
}

namespace {

template <class T>
void readString(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  // A missing member, or one of another type, leaves `out` at the record's default and reports
  // nothing.
  if (it != j.end() && it->is_string()) out = it->template get<std::string>();
}

std::map<std::string, std::string> readStringMap(const json& j, const char* key) {
  std::map<std::string, std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return out;
  for (auto& [k, v] : it->items()) {
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

Result<Descriptor> readDescriptor(const json& j) {
  if (!j.is_object()) return NewError("descriptor is not an object");
  Descriptor d;
  readString(j, "mediaType", d.media_type);
  readString(j, "artifactType", d.artifact_type);
  std::string digest;
  readString(j, "digest", digest);
  // The digest is parsed before the size so that the negative size message can name it. A missing
  // digest reaches NewHash as an empty string.
  ZOLVA_ASSIGN_OR_RETURN(d.digest, NewHash(digest));
  auto size = j.find("size");
  if (size != j.end()) {
    if (!size->is_number_integer()) return NewError("descriptor size is not an integer");
    d.size = size->get<int64_t>();
  }
  // Sizes too large for int64_t end here too: an unsigned 18446744073709551615 becomes -1 in
  // get<int64_t>.
  if (d.size < 0) return Errorf("descriptor {} has a negative size", d.digest.String());
  if (auto u = j.find("urls"); u != j.end() && u->is_array()) {
    for (const auto& x : *u) {
      if (x.is_string()) d.urls.push_back(x.get<std::string>());
    }
  }
  d.annotations = readStringMap(j, "annotations");
  if (auto p = j.find("platform"); p != j.end() && p->is_object()) {
    Platform pl;
    readString(*p, "os", pl.os);
    readString(*p, "architecture", pl.architecture);
    readString(*p, "variant", pl.variant);
    readString(*p, "os.version", pl.os_version);
    if (auto f = p->find("os.features"); f != p->end() && f->is_array()) {
      for (const auto& x : *f) {
        if (x.is_string()) pl.os_features.push_back(x.get<std::string>());
      }
    }
    // Even an empty platform object sets the optional, so a set platform does not mean that its
    // fields are filled.
    d.platform = std::move(pl);
  }
  return d;
}

// Text that is no JSON says why (a number too large for any type, a syntax
// error at its place); JSON of another kind is no object.
Result<json> parseObject(std::string_view raw, const char* what) {
  Result<json> j = boundedjson::Parse(raw);
  if (!j.ok()) return Wrapf(j.error(), "parsing {}", what);
  if (!j->is_object()) return Errorf("parsing {}: not a JSON object", what);
  return std::move(*j);
}

int readSchemaVersion(const json& j) {
  // Zero stands for a version that is absent or not an integer; ParseIndexManifest passes it on to
  // its caller.
  auto it = j.find("schemaVersion");
  return it != j.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// An image manifest is schema version 2 with a config descriptor; anything
// else (`{}`, a schema 1 manifest, an index) is not one.
Status checkImageManifest(const json& j) {
  auto v = j.find("schemaVersion");
  if (v == j.end() || !v->is_number_integer()) return NewError("parsing manifest: it has no schema version");
  // nlohmann tells unsigned integers from signed ones, so the value is compared in its own 64-bit
  // type. Read as a 32-bit int, 4294967298 (2^32 + 2) would wrap to 2 and pass.
  if (v->is_number_unsigned() ? v->get<uint64_t>() != 2 : v->get<int64_t>() != 2)
    return Errorf("parsing manifest: schema version {} is not 2", v->dump());
  // Refusing a missing config here is what lets ParseManifest call j.at("config") without an
  // exception.
  auto c = j.find("config");
  if (c == j.end() || c->is_null()) return NewError("parsing manifest: it has no config");
  return OkStatus();
}

json descriptorJSON(const Descriptor& d) {
  json j = json::object();
  j["mediaType"] = d.media_type;
  j["digest"] = d.digest.String();
  j["size"] = d.size;
  if (!d.urls.empty()) j["urls"] = d.urls;
  if (!d.annotations.empty()) j["annotations"] = d.annotations;
  if (d.platform) {
    // architecture and os are written even when empty, so a descriptor read with `"platform":{}`
    // keeps the member and comes out as `{"architecture":"","os":""}`.
    json p = json::object();
    p["architecture"] = d.platform->architecture;
    p["os"] = d.platform->os;
    if (!d.platform->os_version.empty()) p["os.version"] = d.platform->os_version;
    if (!d.platform->os_features.empty()) p["os.features"] = d.platform->os_features;
    if (!d.platform->variant.empty()) p["variant"] = d.platform->variant;
    j["platform"] = p;
  }
  if (!d.artifact_type.empty()) j["artifactType"] = d.artifact_type;
  return j;
}

// nlohmann keeps object members sorted; the OCI order of the top level is
// written by hand so that documents read like every other client's.
std::string member(const char* key, const json& v) { return json(key).dump() + ":" + v.dump(); }

}  // namespace

Result<Manifest> ParseManifest(std::string_view raw) {
  ZOLVA_ASSIGN_OR_RETURN(json j, parseObject(raw, "manifest"));
  ZOLVA_RETURN_IF_ERROR(checkImageManifest(j));
  // schema_version is not read: checkImageManifest has just proved it to be 2, which is the
  // record's default.
  Manifest m;
  readString(j, "mediaType", m.media_type);
  readString(j, "artifactType", m.artifact_type);
  auto config = readDescriptor(j.at("config"));
  if (!config.ok()) return Wrap(config.error(), "parsing manifest config");
  m.config = std::move(*config);
  if (auto l = j.find("layers"); l != j.end()) {
    // An explicit null is refused here, whereas ParseIndexManifest takes null manifests as an
    // empty list. One bad layer fails the manifest, so m.layers keeps the document's positions.
    if (!l->is_array()) return NewError("parsing manifest: layers is not a list");
    for (const auto& x : *l) {
      auto d = readDescriptor(x);
      if (!d.ok()) return Wrap(d.error(), "parsing manifest layer");
      m.layers.push_back(std::move(*d));
    }
  }
  if (auto s = j.find("subject"); s != j.end() && !s->is_null()) {
    auto d = readDescriptor(*s);
    if (!d.ok()) return Wrap(d.error(), "parsing manifest subject");
    m.subject = std::move(*d);
  }
  m.annotations = readStringMap(j, "annotations");
  return m;
}

Result<IndexManifest> ParseIndexManifest(std::string_view raw) {
  ZOLVA_ASSIGN_OR_RETURN(json j, parseObject(raw, "index"));
  IndexManifest m;
  // Nothing is required beyond a JSON object: `{}` gives an index with schema version 0 and no
  // entries.
  m.schema_version = readSchemaVersion(j);
  readString(j, "mediaType", m.media_type);
  readString(j, "artifactType", m.artifact_type);
  if (auto l = j.find("manifests"); l != j.end() && !l->is_null()) {
    if (!l->is_array()) return NewError("parsing index: manifests is not a list");
    for (const auto& x : *l) {
      auto d = readDescriptor(x);
      if (!d.ok()) return Wrap(d.error(), "parsing index entry");
      m.manifests.push_back(std::move(*d));
    }
  }
  if (auto s = j.find("subject"); s != j.end() && !s->is_null()) {
    auto d = readDescriptor(*s);
    if (!d.ok()) return Wrap(d.error(), "parsing index subject");
    m.subject = std::move(*d);
  }
  m.annotations = readStringMap(j, "annotations");
  return m;
}

// Members come out alphabetically here (digest, mediaType, size), because descriptorJSON builds an
// ordinary sorted object; the handwritten order covers manifests and indexes.
std::string MarshalDescriptor(const Descriptor& d) { return descriptorJSON(d).dump(); }

std::string MarshalManifest(const Manifest& m) {
  std::vector<std::string> parts;
  // The order of these pushes is the order of the output, so moving one changes the bytes and any
  // digest taken over them.
  parts.push_back(member("schemaVersion", m.schema_version));
  if (!m.media_type.empty()) parts.push_back(member("mediaType", m.media_type));
  if (!m.artifact_type.empty()) parts.push_back(member("artifactType", m.artifact_type));
  parts.push_back(member("config", descriptorJSON(m.config)));
  // The explicit array matters when there are no layers: a default json is null and would print
  // `"layers":null`, which ParseManifest refuses, where this prints `[]`.
  json layers = json::array();
  for (const auto& l : m.layers) layers.push_back(descriptorJSON(l));
  parts.push_back(member("layers", layers));
  if (m.subject) parts.push_back(member("subject", descriptorJSON(*m.subject)));
  if (!m.annotations.empty()) parts.push_back(member("annotations", m.annotations));
  return "{" + gotext::Join(parts, ",") + "}";
}

std::string MarshalIndexManifest(const IndexManifest& m) {
  std::vector<std::string> parts;
  parts.push_back(member("schemaVersion", m.schema_version));
  if (!m.media_type.empty()) parts.push_back(member("mediaType", m.media_type));
  if (!m.artifact_type.empty()) parts.push_back(member("artifactType", m.artifact_type));
  json list = json::array();
  for (const auto& d : m.manifests) list.push_back(descriptorJSON(d));
  parts.push_back(member("manifests", list));
  if (m.subject) parts.push_back(member("subject", descriptorJSON(*m.subject)));
  if (!m.annotations.empty()) parts.push_back(member("annotations", m.annotations));
  return "{" + gotext::Join(parts, ",") + "}";
}

Result<ConfigFile> ParseConfigFile(std::string_view raw) {
  ZOLVA_ASSIGN_OR_RETURN(json j, parseObject(raw, "config file"));
  ConfigFile c;
  readString(j, "architecture", c.architecture);
  readString(j, "os", c.os);
  readString(j, "variant", c.variant);
  readString(j, "created", c.created);
  // Labels come from the nested `config` object, under a capital L; the other strings are read
  // from the top level.
  if (auto cfg = j.find("config"); cfg != j.end() && cfg->is_object()) c.labels = readStringMap(*cfg, "Labels");
  if (auto rf = j.find("rootfs"); rf != j.end() && rf->is_object()) {
    if (auto ids = rf->find("diff_ids"); ids != rf->end() && ids->is_array()) {
      for (const auto& x : *ids) {
        if (x.is_string()) c.diff_ids.push_back(x.get<std::string>());
      }
    }
  }
  return c;
}

}  // namespace zolva::oci
