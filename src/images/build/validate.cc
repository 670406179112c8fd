/*
 * Checks a customisation before it is used and reports the first problem found, with the field or
 * entry it concerns. validateCustomOverlay runs the checks in a fixed order: reserved names,
 * accounts, contents, then the settings that depend on the guarded entrypoint. It takes a mutable
 * overlay because key content is replaced by its canonical form on the way. checkStoredEnumsKnown
 * is a separate check for an overlay that is already stored, and the small helpers for names, keys
 * and repositories can also be called on their own.
 */
#include "images/build/validate.h"

#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/duration.h"
#include "base/gotext.h"
#include "base/pem.h"
#include "base/url.h"
#include "images/build/configuration.h"
#include "images/build/diff.h"

namespace zolva::build {

namespace facade = platform::facade;
using gotext::Quote;

namespace {

// Here and in the two checks below, empty means unset and is accepted.
bool knownMode(std::string_view m) { return m.empty() || m == "default" || m == "prepend" || m == "override"; }
bool knownOnFailure(std::string_view v) { return v.empty() || v == "fail" || v == "continue"; }
bool knownFailMode(std::string_view v) { return v.empty() || v == "open" || v == "closed"; }

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

Status checkReservedPrefixes(const facade::CustomOverlay& o) {
  for (const auto& [key, value] : o.Annotations)
    if (gotext::HasPrefix(key, "dev.zolvane"))
      return Errorf("annotation key {} uses reserved prefix 'dev.zolvane'", Quote(key));
  for (const auto& [name, value] : o.Environment) {
    for (std::string_view prefix : {"ZOLVANE_", "GUARDED_"})
      if (gotext::HasPrefix(name, prefix))
        return Errorf("environment variable {} uses reserved prefix '{}'", Quote(name), prefix);
  }
  return OkStatus();
}

// The image's own refusals of accounts; a home directory is not filled in.
Status checkAccounts(const facade::CustomOverlay& o) {
  if (!o.Accounts) return OkStatus();
  for (const facade::AccountUser& u : o.Accounts->Users) {
    User user{u.UserName, static_cast<uint32_t>(u.UID.value_or(0)), std::nullopt, u.Shell, u.HomeDir};
    if (u.GID) user.GID = static_cast<uint32_t>(*u.GID);
    ZOLVA_RETURN_IF_ERROR(ValidateUser(&user, false));
  }
  for (const facade::AccountGroup& g : o.Accounts->Groups)
    ZOLVA_RETURN_IF_ERROR(ValidateGroup(Group{g.GroupName, static_cast<uint32_t>(g.GID.value_or(0)), g.Members}));
  return OkStatus();
}

// Entries are made canonical as the loop goes, so an error in a later one leaves the earlier ones
// already rewritten. The empty-name and empty-content checks come first, which gives those cases
// their own messages instead of a pattern or PEM error.
Status checkContents(facade::ImageContents* contents) {
  for (const std::string& entry : contents->RuntimeRepositories) ZOLVA_RETURN_IF_ERROR(validateRuntimeRepository(entry));
  std::set<std::string> seen;
  for (facade::RuntimeKeyringEntry& e : contents->RuntimeKeyring) {
    if (e.Name.empty()) return NewError("runtime keyring entry has no name");
    if (e.Content.empty()) return Errorf("runtime keyring entry {} has no content", Quote(e.Name));
    if (!seen.insert(e.Name).second) return Errorf("runtime keyring entry {} is a duplicate", Quote(e.Name));
    if (Status st = validateRuntimeKeyName(e.Name); !st.ok()) return Wrap(st.error(), "runtime keyring entry");
    auto canonical = canonicalRuntimeKeyContent(e.Content);
    if (!canonical.ok()) return Wrapf(canonical.error(), "runtime keyring entry {}", Quote(e.Name));
    e.Content = std::move(*canonical);
  }
  return OkStatus();
}

}  // namespace

Status validateRuntimeRepository(std::string_view entry) {
  std::vector<std::string> parts = gotext::Split(entry, " ");
  std::string_view address = parts.size() == 2 && gotext::HasPrefix(parts[0], "@") ? std::string_view(parts[1]) : entry;
  auto url = ParseURL(address);
  if (!url.ok() || url->scheme != "https" || url->host.empty())
    return Errorf("runtime repository {}: must be an https URL", Quote(RedactedRepositoryEntry(entry)));
  return OkStatus();
}

Status validateCustomOverlay(facade::CustomOverlay* overlay) {
  if (overlay == nullptr) return OkStatus();
  facade::CustomOverlay& o = *overlay;
  ZOLVA_RETURN_IF_ERROR(checkReservedPrefixes(o));
  ZOLVA_RETURN_IF_ERROR(checkAccounts(o));
  if (o.Contents) ZOLVA_RETURN_IF_ERROR(checkContents(&*o.Contents));
  // The dependency is tested before the contents, so an override without the guarded entrypoint
  // gives this message even if its mode is unknown too.
  if (o.CommandOverride && !o.GuardedEntrypoint) return NewError("command_override: requires guarded_entrypoint");
  ZOLVA_RETURN_IF_ERROR(validateCommandOverride(o.CommandOverride ? &*o.CommandOverride : nullptr));
  if (!o.Preflight.empty() && !o.GuardedEntrypoint) return NewError("preflight: requires guarded_entrypoint");
  ZOLVA_RETURN_IF_ERROR(validatePreflight(o.Preflight));
  return validateFailMode(o);
}

Status validateCommandOverride(const facade::CommandOverride* c) {
  if (c == nullptr) return OkStatus();
  if (!knownMode(c->Mode))
    return Errorf("command_override.mode: unknown mode {} (want one of default, prepend, override)", Quote(c->Mode));
  // An empty or default mode may come without a command, but arguments given with it are still
  // checked below.
  if ((c->Mode == "prepend" || c->Mode == "override") && c->Command.empty())
    return Errorf("command_override.command: must be non-empty when mode is {}", Quote(c->Mode));
  for (size_t i = 0; i < c->Command.size(); ++i) {
    if (Status st = validateCommandArg(c->Command[i]); !st.ok())
      return WrapText(st.error(), fmt::format("command_override.command[{}] {}", i, st.error().Message()));
  }
  return OkStatus();
}

// Accepts plain text, $$ as an escaped dollar, and ${NAME} with a name of letters, digits and
// underscores that does not start with a digit. A dollar before any other character, or at the
// very end, passes as it is. The loop condition adds to i instead of subtracting from the size,
// which would wrap around for an empty argument.
Status validateCommandArg(std::string_view arg) {
  if (arg.find('\0') != std::string_view::npos) return NewError("contains a NUL byte");
  for (size_t i = 0; i + 1 < arg.size(); ++i) {
    if (arg[i] != '$') continue;
    if (arg[i + 1] == '$') {
      // Skipping the second dollar keeps it from opening a reference: in "$${X" the brace follows
      // an escape, so nothing is unterminated.
      ++i;
      continue;
    }
    if (arg[i + 1] != '{') continue;
    size_t close = arg.find('}', i + 2);
    if (close == std::string_view::npos) return NewError("has an unterminated ${ reference");
    // For "${HOME}/bin" the brace closes at index 6, the name is the 4 characters from index 2,
    // and the scan goes on after the brace. "${}" and "${1A}" fail on the first character,
    // "${A-B}" on the dash.
    std::string_view name = arg.substr(i + 2, close - i - 2);
    bool valid = !name.empty() && isNameStart(name[0]);
    for (char c : name) valid = valid && isNameChar(c);
    if (!valid) return NewError("has an invalid variable name in a ${...} reference");
    i = close;
  }
  return OkStatus();
}

Status validateNonNegativeDuration(std::string_view prefix, size_t index, std::string_view field, std::string_view text) {
  // An empty text means that the setting was not given; zero is accepted.
  if (text.empty()) return OkStatus();
  auto d = ParseDuration(text);
  if (!d.ok())
    return WrapText(d.error(), fmt::format("{}[{}].{}: invalid duration {}: {}", prefix, index, field, Quote(text),
                                           d.error().Message()));
  if (d->count() < 0) return Errorf("{}[{}].{}: must be non-negative, got {}", prefix, index, field, Quote(text));
  return OkStatus();
}

Status validatePreflight(const std::vector<facade::Preflight>& entries) {
  if (entries.size() > static_cast<size_t>(kMaxPreflightEntries))
    return Errorf("preflight: at most {} entries, got {}", kMaxPreflightEntries, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const facade::Preflight& p = entries[i];
    // The two tests are equal when both targets are set or neither is, which are the two cases to
    // refuse.
    if (p.TCP.empty() == p.Path.empty()) return Errorf("preflight[{}]: must set exactly one of tcp or path", i);
    ZOLVA_RETURN_IF_ERROR(validateNonNegativeDuration("preflight", i, "timeout", p.Timeout));
    ZOLVA_RETURN_IF_ERROR(validateNonNegativeDuration("preflight", i, "interval", p.Interval));
    if (!knownOnFailure(p.OnFailure))
      return Errorf("preflight[{}].on_failure: unknown value {} (want one of fail, continue)", i, Quote(p.OnFailure));
    // This runs last, so a malformed duration or failure action is reported as such before its
    // characters are looked at. In practice it matters most for tcp and path, which have no other
    // check on their text.
    for (const auto& [field, value] : {std::pair<const char*, const std::string*>{"tcp", &p.TCP},
                                       {"path", &p.Path},
                                       {"timeout", &p.Timeout},
                                       {"interval", &p.Interval},
                                       {"on_failure", &p.OnFailure}}) {
      if (value->find_first_of(",=") != std::string::npos)
        return Errorf("preflight[{}].{}: must not contain ',' or '=', got {}", i, field, Quote(*value));
    }
  }
  return OkStatus();
}

Status validateFailMode(const facade::CustomOverlay& o) {
  if (o.FailMode.empty()) return OkStatus();
  if (o.FailMode == "open" || o.FailMode == "closed") {
    if (!o.GuardedEntrypoint) return NewError("fail_mode: requires guarded_entrypoint");
    return OkStatus();
  }
  return Errorf("fail_mode: unknown value {} (want closed or open)", Quote(o.FailMode));
}

// Stops an edit when the stored overlay holds a mode or action outside the sets above. Null,
// meaning nothing stored, passes. A value added to one of those sets is accepted here as well,
// because both paths share the same helpers.
Status checkStoredEnumsKnown(const facade::CustomOverlay* stored) {
  if (stored == nullptr) return OkStatus();
  constexpr std::string_view kUpgrade = "which this zolva does not recognize; upgrade zolva before editing this repo";
  if (!knownFailMode(stored->FailMode))
    return Errorf("stored overlay has fail_mode {} {}", Quote(stored->FailMode), kUpgrade);
  if (stored->CommandOverride && !knownMode(stored->CommandOverride->Mode))
    return Errorf("stored overlay has command_override.mode {} {}", Quote(stored->CommandOverride->Mode), kUpgrade);
  for (size_t i = 0; i < stored->Preflight.size(); ++i)
    if (!knownOnFailure(stored->Preflight[i].OnFailure))
      return Errorf("stored overlay has preflight[{}].on_failure {} {}", i, Quote(stored->Preflight[i].OnFailure), kUpgrade);
  return OkStatus();
}

Status validateRuntimeKeyName(std::string_view name) {
  // Compiled once, on the first call, and kept for the life of the process. FullMatch tests the
  // whole name, not a part of it.
  static const RE2* pattern = new RE2(std::string(kRuntimeKeyNamePattern));
  if (!RE2::FullMatch(name, *pattern))
    return Errorf("name {} must match {} (a safe /etc/apk/keys filename)", Quote(name), kRuntimeKeyNamePattern);
  return OkStatus();
}

Result<std::string> canonicalRuntimeKeyContent(std::string_view text) {
  std::string_view rest;
  auto block = pem::Decode(text, &rest);
  if (!block || block->Type != "PUBLIC KEY")
    return NewError(
        "expected a PEM PUBLIC KEY block (APK signing keys are PEM RSA public keys, not certificates or private keys)");
  std::string_view after;
  // Decoding goes on from where the first block ended; any second block is refused, whatever its
  // type.
  if (pem::Decode(rest, &after)) return NewError("multiple PEM blocks found; exactly one public key is allowed");
  // The block is rebuilt from its type and bytes alone, so text around it and differences in line
  // wrapping disappear, and the same key bytes give the same content.
  return pem::Encode(pem::Block{"PUBLIC KEY", {}, block->Bytes});
}

}  // namespace zolva::build
