/*
 * Answers credential requests from fixed values, from the .netrc entry for a host, or from another
 * provider whose token is checked for its audience. An answer is a pair, an empty optional meaning
 * nothing to offer, or an error; callers must keep the last two apart. The .netrc file is read
 * again on each lookup.
 */
#include "libraries/credentials/providers.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "base/files.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "libraries/credentials/netrc.h"
#include "libraries/credentials/token_payload.h"

namespace zolva::libcredentials {

namespace {

std::string netrcPath() {
  if (const char* v = std::getenv("NETRC"); v && *v) return v;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/.netrc";
}

// The host of `target` without port or IPv6 brackets; empty when none.
std::string hostOf(const std::string& target) {
  if (target.empty()) return "";
  Result<URL> parsed = ParseURL(target);
  if (!parsed.ok()) return "";
  return parsed->Hostname();
}

// The entry for `host`: none for a missing file or no such entry.
Result<std::optional<NetrcMachine>> lookup(const std::string& host) {
  std::string path = netrcPath();
  if (path.empty() || host.empty()) return std::optional<NetrcMachine>();
  struct stat st;
  // Only a missing file counts as no entry; after other stat failures the read below is still
  // tried.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<NetrcMachine>();
  Result<std::string> text = files::ReadBounded(path, files::kMaxSettingsFileBytes, files::Confinement::UserOwn());
  if (!text.ok()) return Wrapf(text.error(), "failed to parse netrc file {}", path);
  Result<std::vector<NetrcMachine>> machines = ParseNetrc(*text);
  if (!machines.ok()) return Wrapf(machines.error(), "failed to parse netrc file {}", path);
  for (const NetrcMachine& m : *machines)
    if (SameHost(m.Name, host)) return std::optional<NetrcMachine>(m);
  return std::optional<NetrcMachine>();
}

}  // namespace

Answer BasicAuthCredentialProvider::GetCredentials(const Context&, const std::string&) {
  if (Password.empty()) return NewError("no password provided");
  return std::optional<CredentialPair>(CredentialPair{Username, Password, Source.empty() ? "username/password" : Source});
}

Answer NetrcCredentialProvider::GetCredentials(const Context&, const std::string&) {
  ZOLVA_ASSIGN_OR_RETURN(std::optional<NetrcMachine> m, lookup(hostOf(TargetURL)));
  // An empty login is accepted, an empty password is not.
  if (!m || m->Name.empty() || m->Password.empty()) return std::optional<CredentialPair>();
  return std::optional<CredentialPair>(CredentialPair{m->Login, m->Password, ".netrc"});
}

Answer AudienceGuardCredentialProvider::GetCredentials(const Context& ctx, const std::string& ecosystem) {
  Answer got = inner_->GetCredentials(ctx, ecosystem);
  if (!got.ok() || !*got || (*got)->Password.empty()) return got;
  Result<std::vector<std::string>> auds = TokenAudiences((*got)->Password);
  // A password whose audiences cannot be read is passed on unchanged.
  if (!auds.ok()) return got;
  // One matching audience is enough; an empty list matches nothing, so the pair is withheld and
  // onSkip_, if set, is told.
  for (const std::string& a : *auds)
    if (a == wantAudience_) return got;
  if (onSkip_) onSkip_(*auds);
  return std::optional<CredentialPair>();
}

bool NetrcHasHost(const std::string& target) {
  // Mirrors the conditions in NetrcCredentialProvider, but an unreadable or malformed file gives
  // false instead of an error.
  Result<std::optional<NetrcMachine>> m = lookup(hostOf(target));
  return m.ok() && *m && !(*m)->Name.empty() && !(*m)->Password.empty();
}

}  // namespace zolva::libcredentials
