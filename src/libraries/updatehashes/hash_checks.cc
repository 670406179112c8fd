/*
 * Decides whether a tarball's hashes satisfy the integrity text of a lockfile entry under the rule
 * of its package manager, and which digests a Python pin may hold. HashCheckOf finds the row of a
 * format, whose check then steers Accepts, TakesAnotherHash and ReplacedIntegrity; on the Python
 * side, PinnedAlgorithms gives the set that IsPinnedDigest tests against. The functions keep no
 * state beyond constant tables. Results of type string_view are slices of the argument, so the
 * caller's text must outlive them.
 */
#include "libraries/updatehashes/hash_checks.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "base/gotext.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::updatehashes {

namespace {

constexpr ManagerHashCheck kManagerChecks[] = {
    {"npm", HashCheck::kStrongestAlgorithm, ""},
    {"yarn", HashCheck::kStrongestAlgorithmAndFragment, ""},
    {"pnpm", HashCheck::kExactlyOne, "pnpm checks a package against a single hash"},
    {"bun", HashCheck::kFirstOnly, "bun checks a package against its first hash alone"},
    {"yarn-berry", HashCheck::kOwnChecksum, "yarn-berry checksums are not SRI format"},
};

// "sha512-abc" gives "sha512"; a token without '-' comes back whole.
std::string_view algorithmOf(std::string_view token) { return token.substr(0, token.find('-')); }

// The algorithm's rank, weakest first; -1 for one ssri does not know.
int algorithmStrength(std::string_view algorithm) {
  static constexpr std::string_view kWeakestFirst[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
  for (size_t i = 0; i < std::size(kWeakestFirst); ++i)
    if (algorithm == kWeakestFirst[i]) return static_cast<int>(i);
  return -1;
}

// `best` starts empty, which ranks -1, so only a known algorithm can replace it. If none is known,
// the result is empty.
std::string_view strongestOf(const std::vector<std::string_view>& tokens) {
  std::string_view best;
  for (std::string_view token : tokens) {
    const std::string_view algorithm = algorithmOf(token);
    if (algorithmStrength(algorithm) > algorithmStrength(best)) best = algorithm;
  }
  return best;
}

constexpr PinnedDigest kPythonPins[] = {
    {"uv", false}, {"poetry", false}, {"pdm", false}, {"pylock", false}, {"pipenv", false}, {"pip-tools", true},
};

// The algorithms pip takes in --hash, with their digests' length in hex.
constexpr std::pair<std::string_view, size_t> kPipDigests[] = {{"sha256", 64}, {"sha384", 96}, {"sha512", 128}};

// 0 stands for an algorithm that is not in the table.
size_t digestLength(std::string_view algorithm) {
  for (const auto& [name, length] : kPipDigests)
    if (name == algorithm) return length;
  return 0;
}

bool isOwn(const Tarball& tarball, std::string_view token) {
  return std::find(tarball.hashes.begin(), tarball.hashes.end(), token) != tarball.hashes.end();
}

// ssri's check: the hashes of the strongest algorithm listed, one of which
// must be the tarball's.
bool strongestMatches(const std::vector<std::string_view>& tokens, const Tarball& tarball) {
  // A match on a weaker algorithm does not count: with "sha1-x sha512-y", a tarball that owns only
  // "sha1-x" is refused.
  const std::string_view strongest = strongestOf(tokens);
  for (std::string_view token : tokens)
    if (algorithmOf(token) == strongest && isOwn(tarball, token)) return true;
  return false;
}

}  // namespace

const ManagerHashCheck* HashCheckOf(std::string_view format) {
  for (const ManagerHashCheck& row : kManagerChecks)
    if (row.format == format) return &row;
  return nullptr;
}

// True where one match among several hashes of the strongest algorithm is enough. The other checks
// want a single hash, read only the first, or take no SRI hash.
bool TakesAnotherHash(HashCheck check) {
  return check == HashCheck::kStrongestAlgorithm || check == HashCheck::kStrongestAlgorithmAndFragment;
}

std::string_view StrongestAlgorithm(std::string_view integrity) { return strongestOf(jslockfile::SRIFields(integrity)); }

bool Accepts(HashCheck check, std::string_view integrity, std::string_view fragment, const Tarball& tarball) {
  const std::vector<std::string_view> tokens = jslockfile::SRIFields(integrity);
  switch (check) {
    case HashCheck::kStrongestAlgorithm:
      return tokens.empty() || strongestMatches(tokens, tarball);
    case HashCheck::kStrongestAlgorithmAndFragment:
      // A fragment must match as well as the integrity, not instead of it. Only the fragment is
      // lowered, so sha1Hex must already be lower-case; a tarball without one fails whenever a
      // fragment is present.
      if (!fragment.empty() && (tarball.sha1Hex.empty() || gotext::ToLower(fragment) != tarball.sha1Hex)) return false;
      return tokens.empty() || strongestMatches(tokens, tarball);
    case HashCheck::kExactlyOne:
      return tokens.empty() || (tokens.size() == 1 && isOwn(tarball, tokens.front()));
    case HashCheck::kFirstOnly:
      return tokens.empty() || isOwn(tarball, tokens.front());
    case HashCheck::kOwnChecksum:
      // Tests the raw text, not the tokens: any value at all is refused.
      return integrity.empty();
  }
  return false;
}

std::string ReplacedIntegrity(HashCheck check, std::string_view registryIntegrity) {
  const std::vector<std::string_view> tokens = jslockfile::SRIFields(registryIntegrity);
  // Only a check that wants exactly one hash shortens the list: "sha1-a sha512-b" becomes
  // "sha512-b".
  if (check != HashCheck::kExactlyOne || tokens.size() < 2) return std::string(registryIntegrity);
  const std::string_view strongest = strongestOf(tokens);
  for (std::string_view token : tokens)
    if (algorithmOf(token) == strongest) return std::string(token);
  // Reached when no listed algorithm is known, as `strongest` is then empty.
  return std::string(tokens.front());
}

std::set<std::string> PinnedAlgorithms(std::string_view format) {
  const PinnedDigest* row = nullptr;
  for (const PinnedDigest& r : kPythonPins)
    if (r.format == format) row = &r;
  std::set<std::string> out;
  if (row && row->anyOfPips) {
    for (const auto& [algorithm, length] : kPipDigests) out.emplace(algorithm);
  } else {
    // Also the answer for a format that is not in the table.
    out.emplace("sha256");
  }
  return out;
}

bool IsPinnedDigest(std::string_view hash, const std::set<std::string>& algorithms) {
  const size_t colon = hash.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string algorithm(hash.substr(0, colon));
  const std::string_view digest = hash.substr(colon + 1);
  const bool hex = std::all_of(digest.begin(), digest.end(),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  // The set has to be asked too: an unknown algorithm has length 0, which the empty digest of
  // "md5:" would match. An empty digest also counts as hex, so for known algorithms the length is
  // what rejects it.
  return algorithms.count(algorithm) > 0 && hex && digest.size() == digestLength(algorithm);
}

std::string_view URLFragment(std::string_view url) {
  const size_t hash = url.find('#');
  return hash == std::string_view::npos ? std::string_view() : url.substr(hash + 1);
}

// Without a '#', find gives npos and substr keeps the whole URL.
std::string_view WithoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

}  // namespace zolva::updatehashes
