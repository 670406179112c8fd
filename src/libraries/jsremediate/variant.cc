/*
 * Maps a detected package manager, its version text and, for Yarn, the content of its lockfile to
 * a manager variant. Bun and npm are accepted without a version, whereas Deno, pnpm and Yarn Berry
 * need one that parseManagerVersion can read. A version that is missing or unreadable gives
 * errManagerVersionRequired; a release that is too old, or a Yarn lockfile with an executable
 * fetch, gives errNotRepresentable, so a caller can tell the two apart.
 */
#include "libraries/jsremediate/variant.h"

#include <charconv>

#include "base/gotext.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/yarn_classic.h"

namespace zolva::jsremediate {

namespace {

// The digit check is needed because from_chars would accept a leading minus; a number too large
// for int64_t is refused through ec.
bool decimal(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view stripPrefix(std::string_view s, std::string_view prefix) {
  return gotext::HasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

// Tells Classic from Berry by the type of the handler that DetectFormat picks. Only Berry needs
// the manager's version; for a Classic lockfile the version text is not looked at.
Result<DetectedVariant> yarnVariant(const std::string& lockfilePath, std::string_view managerVersion) {
  ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, snapshotFile(lockfilePath));
  // An absent file arrives here as a successful snapshot with exists unset, so it has to become an
  // error before its data is parsed.
  if (!snap.exists) return Errorf("read {}: file does not exist", lockfilePath);
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<jslockfile::Handler> handler, jslockfile::DetectFormat(lockfilePath, snap.data));
  ZOLVA_RETURN_IF_ERROR(handler->Parse(snap.data));
  if (auto* berry = dynamic_cast<jslockfile::YarnBerryHandler*>(handler.get())) {
    ManagerVersion v = parseManagerVersion(managerVersion, "yarn");
    if (!v.ok) return WrapText(errManagerVersionRequired(), errManagerVersionRequired().Message() + " for Yarn Berry resolution syntax");
    if (v.major < 2)
      return WrapText(errNotRepresentable(), errNotRepresentable().Message() + ": Yarn Berry lockfile requires Yarn >=2.0.0");
    jslockfile::FetchProtocol exec = berry->ExecutableFetchProtocol();
    if (exec.found)
      return WrapText(errNotRepresentable(), fmt::format("{}: Yarn Berry lockfile uses an executable {} fetch",
                                                         errNotRepresentable().Message(), exec.label));
    DetectedVariant out{ManagerVariant::kYarnBerry, nullptr};
    // berry and handler point to the same object. Letting go of it in handler before out.berry
    // takes it leaves one owner; with two it would be deleted twice.
    handler.release();
    out.berry.reset(berry);
    return out;
  }
  if (auto* classic = dynamic_cast<jslockfile::YarnHandler*>(handler.get())) {
    jslockfile::FetchProtocol exec = classic->ExecutableFetchProtocol();
    if (exec.found)
      return WrapText(errNotRepresentable(), fmt::format("{}: Yarn Classic lockfile uses an executable {} fetch",
                                                         errNotRepresentable().Message(), exec.label));
    return DetectedVariant{ManagerVariant::kYarnClassic, nullptr};
  }
  return Errorf("unexpected Yarn lockfile handler {}", handler->Format());
}

}  // namespace

std::string_view ManagerVariantName(ManagerVariant variant) {
  switch (variant) {
    case ManagerVariant::kNpm: return "npm";
    case ManagerVariant::kPnpmLegacy: return "pnpm-legacy";
    case ManagerVariant::kPnpm11: return "pnpm-11";
    case ManagerVariant::kYarnClassic: return "yarn-classic";
    case ManagerVariant::kYarnBerry: return "yarn-berry";
    case ManagerVariant::kBun: return "bun";
    case ManagerVariant::kDeno: return "deno";
  }
  return "";
}

ManagerVersion parseManagerVersion(std::string_view version, std::string_view manager) {
  std::string trimmed = gotext::TrimSpace(version);
  // v and the views cut from it point into trimmed, which has to outlive them.
  std::string_view v = trimmed;
  v = stripPrefix(v, std::string(manager) + "@");
  v = stripPrefix(v, std::string(manager) + " ");
  v = stripPrefix(v, "v");
  std::vector<std::string> parts;
  size_t start = 0;
  // At most three parts: whatever follows the second "." is the patch and
  // is not read.
  while (parts.size() < 2) {
    size_t dot = v.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(v.substr(start));
      break;
    }
    parts.emplace_back(v.substr(start, dot - start));
    start = dot + 1;
  }
  ManagerVersion out;
  // The loop adds a part even for empty text, so parts[0] exists. A failure returns a fresh value,
  // so a major that was already read does not leak out with ok unset.
  if (!decimal(parts[0], &out.major)) return {};
  if (parts.size() > 1 && !decimal(parts[1], &out.minor)) return {};
  out.ok = true;
  return out;
}

Result<DetectedVariant> detectManagerVariant(std::string_view manager, const std::string& lockfilePath,
                                             std::string_view managerVersion) {
  if (manager == "bun") return DetectedVariant{ManagerVariant::kBun, nullptr};
  if (manager == "npm") return DetectedVariant{ManagerVariant::kNpm, nullptr};
  if (manager == "deno") {
    ManagerVersion v = parseManagerVersion(managerVersion, "deno");
    if (!v.ok)
      return WrapText(errManagerVersionRequired(),
                      errManagerVersionRequired().Message() + " to confirm Deno 2.7 override support");
    // 2.6.3 is refused; 2.7.0 and 3.0.0 pass.
    if (v.major < 2 || (v.major == 2 && v.minor < 7))
      return WrapText(errNotRepresentable(), fmt::format("{}: Deno {}.{} does not support package.json overrides",
                                                         errNotRepresentable().Message(), v.major, v.minor));
    return DetectedVariant{ManagerVariant::kDeno, nullptr};
  }
  if (manager == "pnpm") {
    ManagerVersion v = parseManagerVersion(managerVersion, "pnpm");
    if (!v.ok)
      return WrapText(errManagerVersionRequired(), errManagerVersionRequired().Message() + " for pnpm override location");
    // 10.4.1 is the legacy variant, 11.0.0 the newer one.
    return DetectedVariant{v.major < 11 ? ManagerVariant::kPnpmLegacy : ManagerVariant::kPnpm11, nullptr};
  }
  if (manager == "yarn") return yarnVariant(lockfilePath, managerVersion);
  return Errorf("unsupported package manager {}", gotext::Quote(manager));
}

Status validateDeclaredManager(std::string_view declared, std::string_view detected) {
  std::string trimmed = gotext::TrimSpace(declared);
  if (trimmed.empty()) return OkStatus();
  std::string_view name = std::string_view(trimmed).substr(0, trimmed.find('@'));
  if (name == detected) return OkStatus();
  return WrapText(errNotRepresentable(),
                  fmt::format("{}: packageManager declares {} but {} was detected from the lockfile",
                              errNotRepresentable().Message(), gotext::Quote(trimmed), detected));
}

}  // namespace zolva::jsremediate
