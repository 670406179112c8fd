/*
 * Turns npm cache index text into packages with their stored integrity, converts between SRI
 * tokens and hexadecimal digests, and reads the sha512 subject out of an attestation bundle. For
 * the index, parseBucketFile passes the text to parseBucketText, which has parseIndexEntry check
 * each line and extractPackageFromCacheKey name its package, then keeps the newest entry per
 * package. Bad index lines are dropped, whereas a bundle that cannot be parsed is an error.
 * aggregatePackages stands apart and averages finished per-package results. The functions share no
 * mutable state.
 */
#include "libraries/verify/js_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/base64.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/gorune.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/url.h"
#include "base/json_bounded.h"
#include "base/sha256.h"
#include "libraries/ecosystems/client.h"
#include "libraries/verify/coverage.h"
#include "libraries/verify/lenient_json.h"
#include "libraries/verify/probe.h"
#include "libraries/verify/worker_pool.h"

namespace zolva::analyzer {

namespace {

using json = nlohmann::json;

constexpr std::string_view kCacheKeyPrefix = "make-fetch-happen:request-cache:";

// Go's strings.Fields: runs of Unicode white space separate the tokens.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  while (!s.empty()) {
    gorune::Decoded d = gorune::DecodeRune(s);
    // An invalid byte is not a space: it stays in the token unchanged, so the base64 decoder gets
    // to reject it.
    const bool space = d.valid && gorune::IsSpaceRune(static_cast<int32_t>(d.rune));
    if (space) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next token is
      // built.
      cur.clear();
    } else {
      cur.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string lastElement(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Checks neither the algorithm's name nor the digest's length, which is left to callers.
// "sha512-AAEC" gives "sha512" and "000102".
zolva::Result<sriHash> parseSRI(std::string_view token) {
  const size_t dash = token.find('-');
  if (dash == std::string_view::npos) return NewError("invalid SRI format: no algorithm separator");
  auto raw = encoding::Base64Decode(token.substr(dash + 1));
  if (!raw.ok()) return Wrap(raw.error(), "decode base64");
  return sriHash{std::string(token.substr(0, dash)), encoding::HexEncode(*raw)};
}

zolva::Result<std::vector<sriHash>> parseSRIAll(std::string_view text) {
  std::vector<sriHash> out;
  for (const std::string& token : fields(text)) {
    // Tokens that do not decode are passed over; the call fails only if none is left, which
    // includes empty text.
    if (auto h = parseSRI(token); h.ok()) out.push_back(std::move(*h));
  }
  if (out.empty()) return Errorf("invalid SRI format: no decodable hash in {}", gotext::Quote(text));
  return out;
}

zolva::Result<std::string> truncateSRIToHex64(std::string_view sri) {
  ZOLVA_ASSIGN_OR_RETURN(sriHash h, parseSRI(sri));
  if (h.Algo != "sha512") return Errorf("expected sha512 algorithm, got {}", gotext::Quote(h.Algo));
  // Each byte gives two hexadecimal characters, so 64 of them are 32 bytes, half of a full sha512
  // digest. Without this check substr would quietly return a shorter string.
  if (h.HexDigest.size() < 64) {
    return Errorf("hash too short: expected at least {} hex chars, got {}", 64, h.HexDigest.size());
  }
  return h.HexDigest.substr(0, 64);
}

// The inverse of parseSRI for a single token: "sha512" and "000102" give "sha512-AAEC".
zolva::Result<std::string> hexToSRI(std::string_view algorithm, std::string_view hex) {
  auto raw = encoding::HexDecode(hex);
  if (!raw.ok()) return Wrap(raw.error(), "decode hex");
  return std::string(algorithm) + "-" + encoding::Base64Encode(*raw);
}

zolva::Result<std::string> decodeBase64Flexible(std::string_view text) {
  if (auto std = encoding::Base64Decode(text); std.ok()) return std;
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // The URL-safe decoder is called for the unpadded form, hence the stripping of trailing "="
  // above.
  return base64::DecodeURL(text, false);
}

zolva::Result<std::string> readFileLimited(const std::string& path, int64_t limit, const Error& too_big) {
  zolva::Result<std::string> data = files::ReadBounded(path, static_cast<size_t>(limit), files::Confinement::UserOwn());
  // Only the size failure is replaced by the caller's error; others, such as a missing file, pass
  // through unchanged.
  if (!data.ok() && files::ErrnoOf(data.error()) == EFBIG) return too_big;
  return data;
}

zolva::Result<std::string> extractAttestationSubjectIntegrity(const std::string& bundle_path) {
  auto data = readFileLimited(bundle_path, ecosystems::kAttestationLimit, NewError("bundle exceeds its size limit"));
  if (!data.ok()) return Wrap(data.error(), "read bundle");
  json bundle = boundedjson::ParseOrDiscarded(*data);
  if (bundle.is_discarded()) return NewError("parse bundle: invalid JSON");
  const json* envelope = lenientMember(bundle, "dsseEnvelope");
  if (!envelope || envelope->is_null()) return NewError("bundle missing dsseEnvelope");
  auto payload = decodeBase64Flexible(lenientString(envelope, "payload"));
  if (!payload.ok()) return Wrap(payload.error(), "decode payload");
  json statement = boundedjson::ParseOrDiscarded(*payload);
  if (statement.is_discarded()) return NewError("parse statement: invalid JSON");
  const json* subjects = lenientMember(statement, "subject");
  if (subjects && subjects->is_array()) {
    // The first subject with a string sha512 decides. Subjects without one are skipped, but a
    // sha512 that is not valid hexadecimal fails the call instead of moving on to the next
    // subject.
    for (const json& s : *subjects) {
      const json* digest = lenientMember(s, "digest");
      if (!digest || !digest->is_object()) continue;
      auto it = digest->find("sha512");
      // get<std::string> throws on another JSON type, so the type is tested first.
      if (it == digest->end() || !it->is_string()) continue;
      auto sri = hexToSRI("sha512", it->get<std::string>());
      if (!sri.ok()) return Wrap(sri.error(), "convert digest to SRI");
      return sri;
    }
  }
  return NewError("no sha512 subject found in attestation");
}

// Tarball names omit the scope, so it is removed before matching: "@scope/pkg" with
// "pkg-1.0.0-beta.1" gives "1.0.0-beta.1". Matching the whole package name, not the last dash,
// keeps prerelease versions intact.
zolva::Result<std::string> extractVersionFromTarball(std::string_view stem, std::string_view full_name) {
  std::string_view unscoped = full_name;
  if (gotext::HasPrefix(full_name, "@")) {
    const size_t slash = full_name.find('/');
    unscoped = slash == std::string_view::npos ? std::string_view() : full_name.substr(slash + 1);
  }
  const std::string prefix = std::string(unscoped) + "-";
  if (!gotext::HasPrefix(stem, prefix)) {
    return Errorf("tarball {} doesn't match package {}", gotext::Quote(stem), gotext::Quote(full_name));
  }
  return std::string(stem.substr(prefix.size()));
}

zolva::Result<NpmPackageInfo> extractPackageFromCacheKey(std::string_view key) {
  if (!gotext::HasPrefix(key, kCacheKeyPrefix)) return NewError("missing cache key prefix");
  auto url = ParseURL(key.substr(kCacheKeyPrefix.size()));
  if (!url.ok()) return Wrap(url.error(), "parse URL");
  const std::string& path = url->path;
  // The registry form names the package before "/-/": "/@scope/pkg/-/pkg-1.2.3.tgz" gives
  // "@scope/pkg" and version "1.2.3". Paths without that separator are parsed from the file name
  // below.
  if (const size_t sep = path.find("/-/"); sep != std::string::npos) {
    std::string full = path.substr(0, sep);
    if (gotext::HasPrefix(full, "/")) full.erase(0, 1);
    std::string stem = lastElement(path);
    if (gotext::HasSuffix(stem, ".tgz")) stem.resize(stem.size() - 4);
    ZOLVA_ASSIGN_OR_RETURN(std::string version, extractVersionFromTarball(stem, full));
    return parseNpmPackageName(full, version);
  }
  const std::string file = lastElement(path);
  std::optional<NpmPackageInfo> info = ExtractNpmPackageInfoFromFilename(file);
  if (!info) return Errorf("cannot parse package from: {}", file);
  // Splits the raw path where there is one, so an escaped slash does not cut a segment in two. The
  // first segment starting with "@" supplies the scope.
  for (const std::string& raw : gotext::Split(url->raw_path.empty() ? path : url->raw_path, "/")) {
    auto decoded = QueryUnescape(raw);
    // Query unescaping turns "+" into a space, so a segment containing "+" is kept as written.
    const std::string seg = decoded.ok() && raw.find('+') == std::string::npos ? *decoded : raw;
    if (gotext::HasPrefix(seg, "@") && seg.find('/') == std::string::npos) {
      info->Scope = seg.substr(1);
      break;
    }
  }
  return *info;
}

zolva::Result<indexEntry> parseIndexEntry(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return NewError("invalid cache entry");
  const std::string_view body = line.substr(tab + 1);
  // The line is a SHA-1 in hexadecimal, a tab, then the JSON it covers. The body must be hashed
  // byte for byte, before any trimming, or intact lines would be rejected.
  if (Sha1Hex(body) != line.substr(0, tab)) return NewError("invalid cache entry");
  json doc = boundedjson::ParseOrDiscarded(body);
  if (doc.is_discarded()) return NewError("invalid character in cache entry JSON");
  const std::string key = lenientString(&doc, "key");
  if (key.find(".tgz") == std::string::npos) return NewError("not a tarball entry");
  ZOLVA_ASSIGN_OR_RETURN(NpmPackageInfo info, extractPackageFromCacheKey(key));
  indexEntry e{std::move(info), lenientString(&doc, "integrity"), 0};
  // An entry without a numeric time keeps 0 and so loses to one with a positive time.
  if (const json* t = lenientMember(doc, "time"); t && t->is_number()) e.Time = t->get<int64_t>();
  return e;
}

// `newest` is sorted by coordinates, so `order` remembers first appearance for the output. A newer
// entry replaces the older one in its original place.
std::vector<npmCacheEntry> parseBucketText(std::string_view text) {
  std::map<std::string, indexEntry> newest;
  std::vector<std::string> order;
  for (const std::string& line : gotext::Split(text, "\n")) {
    if (line.empty()) continue;
    auto e = parseIndexEntry(line);
    if (!e.ok()) continue;
    const std::string coords = e->Package.Coordinates();
    auto it = newest.find(coords);
    if (it == newest.end()) {
      order.push_back(coords);
      newest.emplace(coords, std::move(*e));
    } else if (e->Time > it->second.Time) {
      // The comparison is strict, so on equal times the earlier line stays: times 5, 9, 9 keep the
      // second line.
      it->second = std::move(*e);
    }
  }
  std::vector<npmCacheEntry> out;
  // Each name in `order` was put into the map at the same time, so operator[] finds an entry here
  // and does not create one.
  for (const std::string& c : order) out.push_back({newest[c].Package, newest[c].Integrity});
  return out;
}

zolva::Result<std::vector<npmCacheEntry>> parseBucketFile(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadBounded(path, files::kMaxDocumentFileBytes, files::Confinement::UserOwn()));
  return parseBucketText(text);
}

bool isNpmCache(const std::string& dir) { return isDirectory(dir + "/_cacache/index-v5"); }

Result aggregatePackages(const std::vector<std::pair<std::string, Result>>& packages, std::string_view details_format) {
  Result r;
  r.VerificationCoverageIsAggregate = true;
  double sum = 0;
  for (const auto& [path, got] : packages) {
    r.NestedResults.push_back(nestedFrom(path, got));
    sum += got.VerificationCoverage;
  }
  // Packages weigh the same whatever their size: coverages 100 and 0 give 50. An empty list gives
  // 0 and avoids dividing zero by zero.
  r.VerificationCoverage = packages.empty() ? 0 : sum / static_cast<double>(packages.size());
  // The format is a run-time string whose arguments are the count, then the mean; a format that
  // does not fit them makes fmt throw.
  r.Details = fmt::vformat(details_format, fmt::make_format_args(packages.size(), r.VerificationCoverage));
  // Runs after the loop so that the nested results are already in place.
  rollUpIndeterminate(r);
  return r;
}

}  // namespace zolva::analyzer
