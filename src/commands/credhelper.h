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

struct Credentials {
  std::string Username;
  std::string Secret;
};

// The protocol's own "not found" answer.
const Error& ErrCredentialsNotFound();

// Answers "get" for a registry server URL. The authentication layer installs
// the real one; until then no credentials are found.
std::function<Result<Credentials>(const std::string& server_url)>& GetSource();

// Serves one action (store, get, erase, list, version) of `args` (argument
// 0 excluded) with `name` as the helper's name; returns the exit status.
int Serve(const std::string& name, const std::vector<std::string>& args, std::istream& in, std::ostream& out);

}  // namespace zolva::credhelper
