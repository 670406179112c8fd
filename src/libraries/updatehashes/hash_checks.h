// How each JavaScript package manager checks a tarball against the hashes
// its lockfile holds for it, written from what npm 11, Yarn 1.22, pnpm 10
// and 11 and Bun 1.4 do, and the rule over it by which an append writes a
// value only where the manager will take both tarballs an entry may be
// fetched as: the one at the URL the lockfile names after the run (the
// libraries registry's), and the entry's own registry's. The Python
// installers (pip, Poetry, uv, pdm, Pipenv) take a file when any hash
// listed for it matches, so a hash added beside the others never refuses
// one; their codecs that hold a single hash per file replace.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::updatehashes {

enum class HashCheck {
  // npm (ssri): of the hashes listed, only those of the strongest algorithm
  // count, and the tarball passes when one of them is its own.
  kStrongestAlgorithm,
  // Yarn 1: `integrity` as npm reads it, and besides, the "#" fragment of
  // `resolved`, when there is one, must be the tarball's SHA-1 in hex.
  kStrongestAlgorithmAndFragment,
  // pnpm: exactly one hash; a value of two is refused whatever the tarball.
  kExactlyOne,
  // Bun: the first hash alone.
  kFirstOnly,
  // Yarn Berry: a checksum of its own cache archive, no hash of the tarball.
  kOwnChecksum,
};

struct ManagerHashCheck {
  std::string_view format;  // the codec's format name
  HashCheck check;
  // Why no second hash can go beside an entry's own, for the checks that
  // take none ("pnpm checks a package against a single hash"); empty for
  // the others.
  std::string_view whyReplace;
};

// The row of a JavaScript lockfile format; null for one no row names.
const ManagerHashCheck* HashCheckOf(std::string_view format);

// False for the checks under which no entry can hold a hash of another
// tarball beside its own: an append has to replace.
bool TakesAnotherHash(HashCheck check);

// A tarball, by what is known of it: the SRI hashes that are its own, and
// its SHA-1 in lower-case hex (empty when unknown).
struct Tarball {
  std::vector<std::string_view> hashes;
  std::string_view sha1Hex;
};

// Whether the manager takes `tarball` for an entry that holds `integrity`
// and, for the check that reads one, the URL fragment `fragment`. An entry
// with nothing to check takes any tarball.
bool Accepts(HashCheck check, std::string_view integrity, std::string_view fragment, const Tarball& tarball);

// The strongest algorithm among an SRI value's hashes as ssri ranks them;
// empty when it holds none of a known algorithm.
std::string_view StrongestAlgorithm(std::string_view integrity);

// The value a replace writes under `check`: the registry's integrity, and
// for a manager that takes exactly one hash, its strongest hash alone.
std::string ReplacedIntegrity(HashCheck check, std::string_view registryIntegrity);

// The digests each Python lockfile format pins a file by, as its installers
// read them: uv, Poetry, PDM, pylock.toml and Pipenv a sha256; a
// requirements file any of pip's (sha256, sha384, sha512), whatever its own
// --hash options use, as pip takes them side by side in one requirement,
// so that a file pinned in sha512 takes the sha256 a PEP 503 index
// publishes. A file an index publishes with no digest of those has none
// an entry may take: an md5 or sha1 written over a sha256 pin would be
// weaker, and its reader refuses what it does not pin (pip: "Allowed hash
// algorithms for --hash are sha256, sha384, sha512"). A format no row
// names pins a sha256.
struct PinnedDigest {
  std::string_view format;  // the codec's format name
  bool anyOfPips;           // pip's three; else a sha256
};

// The algorithms a lockfile of `format` takes.
std::set<std::string> PinnedAlgorithms(std::string_view format);

// `hash` ("algorithm:hex") is a digest of one of `algorithms`: hexadecimal,
// of that algorithm's length.
bool IsPinnedDigest(std::string_view hash, const std::set<std::string>& algorithms);

// The part of a URL after "#"; empty when it has none.
std::string_view URLFragment(std::string_view url);
std::string_view WithoutFragment(std::string_view url);

}  // namespace zolva::updatehashes
