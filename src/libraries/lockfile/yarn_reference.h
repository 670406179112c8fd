// Yarn descriptors and references shared by both Yarn codecs and the
// remediation engine: ident/reference splits, npm: alias targets, bounded
// percent-decoding, and the probes for references whose fetch runs code or
// leaves the registry and for the patch files a patch: reference names.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zolva::jslockfile {

struct IdentReference {
  std::string ident;
  std::string reference;
  bool ok = false;
};

IdentReference yarnBerryIdentReference(std::string_view descriptor);
bool validYarnBerryIdent(std::string_view ident);
// The ident an "npm:"-prefixed or bare descriptor names.
std::pair<std::string, bool> yarnBerryAliasTarget(std::string_view text);
// The alias target when it is a valid npm package name, else empty.
std::string aliasTargetName(std::string_view text);

// Percent-decodes up to 8 nested encodings; a 9th is refused.
Result<std::string> decodeYarnReference(std::string_view text);
// The reference, then the text after each "@" or "#" that is not last.
std::vector<std::string> yarnNestedReferences(std::string_view reference);
bool yarnIsGitReference(std::string_view text, bool allowShorthand);

struct FetchProtocol {
  std::string label;  // "exec:", "Git", "multiply encoded", "invalid URL escape"
  bool found = false;
};
FetchProtocol YarnExecutableFetchProtocol(std::string_view reference);

std::pair<std::string, bool> yarnPatchReference(std::string_view text);
bool yarnAbsolutePath(std::string_view path);

struct YarnManifestPatchFile {
  std::string Path;  // slash-separated, cleaned, never "." and never above its base
  bool ProjectRelative = false;
  friend bool operator==(const YarnManifestPatchFile&, const YarnManifestPatchFile&) = default;
};
Result<std::vector<YarnManifestPatchFile>> YarnManifestPatchFiles(std::string_view value);

}  // namespace zolva::jslockfile

namespace zolva::jslockfile {

// Offered by the Yarn codecs: the first descriptor or resolution of the
// lockfile whose fetch would run code or leave the registry.
class ExecutableFetchProtocolProbe {
 public:
  virtual ~ExecutableFetchProtocolProbe() = default;
  virtual FetchProtocol ExecutableFetchProtocol() const = 0;
};

}  // namespace zolva::jslockfile
