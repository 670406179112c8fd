// The Docker credential-helper protocol, served when the program runs under
// a name beginning with "docker-credential-".
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/result.h"

namespace zolva::credhelper {

inline constexpr char kExecutablePrefix[] = "docker-credential-";
// `credHelpers` entries name "zvr"; Docker then runs docker-credential-zvr.
inline constexpr char kHelperSuffix[] = "zvr";
inline constexpr char kHelperName[] = "docker-credential-zvr";

struct Credentials {
  std::string Username;
  std::string Secret;
};

// The protocol's own "not found" answer.
const Error& ErrCredentialsNotFound();

// Answers "get" for a registry server URL. The authentication layer installs
// the real one; until then no credentials are found.
std::function<Result<Credentials>(const std::string& server_url)>& GetSource();

// The platform's answer to "get": the cached token of the server's
// audience while more than 60 s of it are left, else a sign-in without a
// prompt on standard output. Only the registry and its images, skills and
// uploads hosts are served.
Result<Credentials> PlatformGet(const std::string& server_url);

// The running program's own path.
Result<std::string> ExecutablePath();
// The first executable regular file `name` in an absolute PATH folder
// (relative entries are skipped: they depend on where Docker runs us).
Result<std::string> FindOnPath(const std::string& name);
// Copies `source` to <dir>/docker-credential-zvr: a unique temporary file
// created exclusively beside it, mode 0755, renamed over the old helper in
// one step (a failure leaves the old one and no temporary file).
Status installCredentialHelper(const std::string& source, const std::string& dir);

// Serves one action (store, get, erase, list, version) of `args` (argument
// 0 excluded) with `name` as the helper's name; returns the exit status.
int Serve(const std::string& name, const std::vector<std::string>& args, std::istream& in, std::ostream& out);

}  // namespace zolva::credhelper
