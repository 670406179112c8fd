/*
 * Reads the scope, name and version of an npm package from a gzip tarball or from a file name, and
 * hashes files with SHA-512. For a tarball, control runs from the archive reader to the JSON
 * parser and on to parseNpmPackageName, which checks both strings and splits off the scope. The
 * file name route works on the text alone and leaves the scope empty. The functions keep no state
 * between calls apart from one constant error value.
 */
#include "libraries/verify/npm_identity.h"

#include "libraries/verify/archive_reader.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file_hash.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/semver.h"
#include "base/json_bounded.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::analyzer {

namespace {

// A screen of characters, not of version grammar: 1.2.3-rc.1+5 passes and so does latest, while
// -1.0 fails on its first character and 1.0_2 on the underscore.
bool validVersionChars(std::string_view v) {
  if (v.empty()) return false;
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alnum(v[0])) return false;
  for (char c : v) {
    if (!alnum(c) && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

// A member of a JSON object by a name matched without regard to case (an
// exact match first), as the engine reads JSON everywhere.
const nlohmann::json* member(const nlohmann::json& obj, std::string_view name) {
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  // Only the key is lowered, so name must be given in lower case. Keys run in sorted order: with
  // both NAME and Name present, NAME is taken.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (gotext::ToLower(it.key()) == name) return &*it;
  }
  return nullptr;
}

// A member of another type reads like a missing one, so a numeric version ends as a missing
// version field in parseNpmPackageJSON.
std::string stringMember(const nlohmann::json& obj, std::string_view name) {
  const nlohmann::json* v = member(obj, name);
  return v && v->is_string() ? v->get<std::string>() : "";
}

}  // namespace

const Error& ErrInvalidNpmPackageName() {
  static const Error e = NewError("invalid npm package name");
  return e;
}

Status validateNpmString(std::string_view s) {
  if (s.empty()) return NewError("empty string");
  for (size_t i = 0; i < s.size(); ++i) {
    // Without the cast, bytes above 0x7f could be negative and count as control characters, which
    // would refuse UTF-8 text. The position reported is a byte offset from zero.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return Errorf("control character at position {}", i);
  }
  return OkStatus();
}

// Each failure wraps the same base error, so a caller can recognise a bad identity whatever the
// detail. Control characters are refused first, then the name is checked, then the version.
zolva::Result<NpmPackageInfo> parseNpmPackageName(std::string_view name, std::string_view version) {
  const Error& base = ErrInvalidNpmPackageName();
  auto fail = [&](std::string text) { return WrapText(base, base.Message() + ": " + text); };
  if (Status s = validateNpmString(name); !s.ok()) return fail("invalid name: " + s.error().Message());
  if (Status s = validateNpmString(version); !s.ok()) return fail("invalid version: " + s.error().Message());
  if (!jslockfile::ValidNpmPackageName(name)) {
    return fail(fmt::format("name {} is not a valid npm package name", gotext::Quote(name)));
  }
  if (!validVersionChars(version)) return fail(fmt::format("version {} is not a valid npm version", gotext::Quote(version)));
  NpmPackageInfo info;
  info.Version = std::string(version);
  if (name[0] == '@') {
    // For @acme/tool the slash is at 5, so the scope is the 4 characters from position 1, acme,
    // and the name is tool. The name check above has to ensure the slash is there.
    const size_t slash = name.find('/');
    info.Scope = std::string(name.substr(1, slash - 1));
    info.Name = std::string(name.substr(slash + 1));
  } else {
    info.Name = std::string(name);
  }
  return info;
}

zolva::Result<NpmPackageInfo> parseNpmPackageJSON(std::string_view data) {
  if (static_cast<int64_t>(data.size()) > kPackageJSONLimit) {
    return Errorf("package.json exceeds maximum size of {} bytes", kPackageJSONLimit);
  }
  nlohmann::json doc = boundedjson::ParseOrDiscarded(data);
  if (doc.is_discarded()) return NewError("parse package.json: invalid JSON");
  if (!doc.is_object()) return NewError("parse package.json: not a JSON object");
  const std::string name = stringMember(doc, "name"), version = stringMember(doc, "version");
  if (name.empty()) return NewError("package.json missing name field");
  if (version.empty()) return NewError("package.json missing version field");
  return parseNpmPackageName(name, version);
}

zolva::Result<NpmPackageInfo> ExtractNpmPackageInfo(const std::string& path) {
  ::zolva::Result<files::UniqueFd> opened = files::OpenRegular(path, files::Confinement::OfNamed(path));
  if (!opened.ok()) return Wrap(opened.error(), "open npm tarball");
  // The archive reads the file through the descriptor the check opened.
  const files::UniqueFd fd = std::move(*opened);
  unsigned char magic[2] = {0, 0};
  // pread leaves the file offset at zero, so libarchive still reads from the first byte. A file
  // shorter than two bytes fails here as well.
  const ssize_t got = ::pread(fd.get(), magic, 2, 0);
  if (got != 2 || magic[0] != 0x1f || magic[1] != 0x8b) return NewError("create gzip reader: gzip: invalid header");
  archivereader::ArchivePtr a = archivereader::New();
  if (!a) return NewError("libarchive could not be loaded");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), fd.get(), 64 * 1024) != ARCHIVE_OK) {
    return Errorf("create gzip reader: {}", archivereader::Message(a.get()));
  }
  archive_entry* e = nullptr;
  while (true) {
    const int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return Errorf("read tar entry: {}", archivereader::Message(a.get()));
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    // The first entry under either name decides; later ones are not read.
    if (name != "package/package.json" && name != "package.json") continue;
    std::string data;
    char buf[16384];
    // Reading goes on until the data is past the limit, so an oversized file reaches
    // parseNpmPackageJSON too long and is refused there, instead of being parsed cut short. A file
    // of exactly 1048576 bytes still passes.
    while (static_cast<int64_t>(data.size()) <= kPackageJSONLimit) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof(buf));
      if (n < 0) return Errorf("read package.json: {}", archivereader::Message(a.get()));
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    return parseNpmPackageJSON(data);
  }
  return NewError("package.json not found in npm tarball");
}

// The dots are counted before the first hyphen or plus, so 1.2.3-rc.1 qualifies by its core 1.2.3,
// while 1.2 and 1-a.b.c do not.
bool looksLikeVersion(std::string_view s) {
  if (s.empty() || !semver::ParseLenient(s).ok()) return false;
  std::string_view core = s.substr(0, s.find_first_of("-+"));
  return std::count(core.begin(), core.end(), '.') >= 2;
}

std::optional<NpmPackageInfo> ExtractNpmPackageInfoFromFilename(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.size() < 4 || !gotext::HasSuffix(base, ".tgz")) return std::nullopt;
  std::string_view stem = base.substr(0, base.size() - 4);
  // Hyphens are tried from the right. In tool-2-1.4.0-rc.1 the last one is followed by a letter
  // and passed over, the next gives version 1.4.0-rc.1 and name tool-2. The scan stops at position
  // 1, so the name has at least one character.
  for (size_t p = stem.size(); p-- > 1;) {
    if (stem[p] != '-' || p + 1 >= stem.size() || stem[p + 1] < '0' || stem[p + 1] > '9') continue;
    if (!looksLikeVersion(stem.substr(p + 1))) continue;
    std::string_view name = stem.substr(0, p);
    const bool alnum = std::any_of(name.begin(), name.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    // Going further left could only shorten the name, so the search ends here.
    if (!alnum) return std::nullopt;
    return NpmPackageInfo{std::string(name), std::string(stem.substr(p + 1)), ""};
  }
  return std::nullopt;
}

zolva::Result<std::string> computeFileSha512(const std::string& path) { return files::SHA512HexOfFile(path, files::Confinement::OfNamed(path)); }

}  // namespace zolva::analyzer
