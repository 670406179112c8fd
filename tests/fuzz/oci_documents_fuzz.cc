// The documents a registry serves, over any bytes: image manifests,
// indexes, image configurations, platform texts and WWW-Authenticate
// challenges. They answer or fail cleanly; an image manifest that parses is
// schema version 2 with a config; a manifest or index that parses writes out
// a document that parses back to the same one; a platform and a challenge
// read back from their text unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/gotext.h"
#include "fuzz_check.h"
#include "oci/registry_transport.h"
#include "oci/types.h"

namespace {

namespace oci = zolva::oci;
using zolva::fuzz::Require;

void checkOCIManifest(std::string_view raw) {
  auto m = oci::ParseManifest(raw);
  if (!m.ok()) return;
  Require(m->schema_version == 2 && !m->config.digest.empty(), "an image manifest is schema 2 with a config");
  const std::string written = oci::MarshalManifest(*m);
  auto back = oci::ParseManifest(written);
  Require(back.ok(), "a written manifest parses");
  Require(oci::MarshalManifest(*back) == written, "a written manifest reads back unchanged");
}

void checkOCIIndex(std::string_view raw) {
  auto index = oci::ParseIndexManifest(raw);
  if (!index.ok()) return;
  const std::string written = oci::MarshalIndexManifest(*index);
  auto back = oci::ParseIndexManifest(written);
  Require(back.ok(), "a written index parses");
  Require(oci::MarshalIndexManifest(*back) == written, "a written index reads back unchanged");
}

void checkOCIPlatform(std::string_view text) {
  auto p = oci::ParsePlatform(text);
  if (!p.ok()) return;
  auto back = oci::ParsePlatform(p->String());
  Require(back.ok(), "a platform's text parses");
  Require(back->os == p->os && back->architecture == p->architecture && back->variant == p->variant &&
              back->os_version == p->os_version,
          "a platform reads back from its text unchanged");
}

// A challenge as a registry writes one: the scheme, then each parameter
// quoted with backslash escapes.
std::string ociChallengeText(const oci::Challenge& c) {
  auto quoted = [](std::string_view v) {
    std::string out = "\"";
    for (char ch : v) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    return out + "\"";
  };
  if (c.realm.empty() && c.service.empty() && c.scopes.empty()) return c.scheme;
  return c.scheme + " realm=" + quoted(c.realm) + ",service=" + quoted(c.service) +
         ",scope=" + quoted(zolva::gotext::Join(c.scopes, " "));
}

void checkOCIChallenge(std::string_view header) {
  const oci::Challenge c = oci::ParseChallenge(header);
  Require(c.scheme == zolva::gotext::ToLower(c.scheme), "a challenge's scheme is lower case");
  for (const std::string& s : c.scopes) Require(!s.empty() && s.find(' ') == std::string::npos, "scopes are words");
  const oci::Challenge back = oci::ParseChallenge(ociChallengeText(c));
  Require(back.scheme == c.scheme && back.realm == c.realm && back.service == c.service && back.scopes == c.scopes,
          "a challenge reads back from its text unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  checkOCIManifest(in);
  checkOCIIndex(in);
  (void)oci::ParseConfigFile(in);
  // Platforms and challenges are one header or flag value each.
  if (size <= 4096) {
    checkOCIPlatform(in);
    checkOCIChallenge(in);
  }
  return 0;
}
