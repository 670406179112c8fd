// GitHub bindings: a repository scope of the github endpoint with the git
// operations it grants, its short spelling ("o/r", "o/r+push", "o/*", "*",
// "-o/r", "-o/*"), its parser, matching and precedence, the conversions to
// and from the session record, and the reader of forwarded git requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "develop/session/session_fwd.h"

namespace zolva::forwarding {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

inline constexpr char kUploadPack[] = "git-upload-pack";
inline constexpr char kReceivePack[] = "git-receive-pack";

// An owner or repository name: not empty, not "." or "..", ASCII letters,
// digits, "-", "." and "_" only.
bool validSegment(std::string_view s);

// Owners and repository names compare without regard to case.
bool SameName(std::string_view a, std::string_view b);

struct Binding {
  std::string owner;  // "*": every owner (host-wide)
  std::string repo;   // "*": every repository of the owner
  bool fetch = false;
  bool push = false;
  bool written_bound = false;  // the plane's mark, carried as it is

  std::string String() const;
  std::string Scope() const;
  bool Denies() const { return !fetch && !push; }
  std::string Operations() const;
  bool Covers(std::string_view owner, std::string_view name) const;
  bool Grants(std::string_view operation) const;
  sv1::Binding Proto() const;
  int specificity() const;
};

Result<Binding> ParseBinding(std::string_view text);
Result<Binding> BindingFromProto(const sv1::Binding* record);
Result<std::vector<Binding>> BindingsFromProto(const google::protobuf::RepeatedPtrField<sv1::Binding>& records);

// The bindings of the first record of `hostname`, or null.
const google::protobuf::RepeatedPtrField<sv1::Binding>* BindingsIn(
    const google::protobuf::RepeatedPtrField<sv1::EndpointConsent>& records, std::string_view hostname);

// The session's bindings of `hostname`: none without a record, an error
// when one of them does not read.
Result<std::vector<Binding>> SessionBindings(const sv1::Session& session, std::string_view hostname);
// The ones of them that read, skipping any that do not.
std::vector<Binding> ReadableBindings(const sv1::Session& session, std::string_view hostname);

std::string BindingSetSpelling(std::string_view hostname, const std::vector<Binding>& bindings);

// The most specific binding covering the repository; the earlier one wins
// among equals.
std::optional<Binding> bindingFor(const std::vector<Binding>& bindings, std::string_view owner,
                                  std::string_view name);

bool GitOpIsPush(std::string_view operation);

// A forwarded git smart-HTTP request read into owner, repository (without
// ".git") and service name; none when it is not one.
struct GitRequest {
  std::string owner;
  std::string repo;
  std::string operation;
};
std::optional<GitRequest> ParseGitRequest(std::string_view method, std::string_view path, std::string_view query);

}  // namespace zolva::forwarding

namespace zolva::forwarding {

class Catalog;

// A record list for `hostname`: bindings only on the repository-scoped
// endpoint, each converting, no scope named twice.
Status ValidateBindings(const Catalog& catalog, std::string_view hostname,
                        const google::protobuf::RepeatedPtrField<sv1::Binding>& records);
// The same, and no push binding of the session's own repository (which is
// always in scope, so such a binding could only widen nothing).
Status ValidateBindingsFor(const Catalog& catalog, std::string_view hostname, std::string_view repository,
                           const google::protobuf::RepeatedPtrField<sv1::Binding>& records);

}  // namespace zolva::forwarding
