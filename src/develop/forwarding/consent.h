// What a session's record says about its credential endpoints: the source
// of each and whether the owner wrote it, the record's well-formedness, the
// forwarding claim, the plane's structured refusals in words, and the
// checks that tell whether a consent write can take effect now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "develop/forwarding/catalog.h"

namespace zolva::forwarding {

// (source, revision); NONE at revision 0 for a hostname without a record.
std::pair<Source, int64_t> Consented(const Catalog& catalog, const sv1::Session& session, std::string_view hostname);
const sv1::EndpointConsent* ConsentEntry(const sv1::Session& session, std::string_view hostname);
bool LaptopServes(const Catalog& catalog, const sv1::Session& session, std::string_view hostname);
bool WrittenNone(const sv1::EndpointConsent& record);
bool HasPositiveBinding(const google::protobuf::RepeatedPtrField<sv1::Binding>& bindings);

using ConsentRecords = google::protobuf::RepeatedPtrField<sv1::EndpointConsent>;
Status validateConsent(const Catalog& catalog, const ConsentRecords& records, bool unspecifiedAllowed);
Status ValidateConsent(const Catalog& catalog, const ConsentRecords& records);
bool NoneShape(const Catalog& catalog, const sv1::Session& session);

// Times are nanoseconds since the Unix epoch.
bool ClaimLive(const sv1::ForwardingClaim* claim, int64_t nowNanos);
bool ClaimBlocks(const sv1::ForwardingClaim* claim, std::string_view holder, sv1::ForwardingClaim_Kind kind,
                 int64_t nowNanos);

struct GitHubRefusal {
  std::string reason;
  std::string owner;
  std::string repo;
  std::string url;
  std::string app;
  std::string Text() const;
  bool Waitable() const;
};

bool IsNothingToServe(const Catalog& catalog, const Error& err);
std::optional<GitHubRefusal> GitHubRefusalOf(const Catalog& catalog, const Error& err);
// The plane's refusal of a model-route switch in a running session.
const Error& ClaudeRouteRefusal();

Status ValidateVertex(const sv1::ClaudeVertex* vertex);

bool guestBooted(const sv1::Session& session);
bool guestLive(const sv1::Session& session);
bool GitRouted(const sv1::Session& session);
bool DirectGit(const sv1::Session& session);
bool GoogleWired(const sv1::Session& session);

// The write checks answer with remote statuses (InvalidArgument or
// FailedPrecondition), as the plane would refuse the write.
Status Mutable(const sv1::Session& session);
Status Satisfiable(const Catalog& catalog, const sv1::Session& session, Source source, const Entry& entry);
Status SatisfiableBindings(const Catalog& catalog, const sv1::Session& session, bool writtenNone,
                           const google::protobuf::RepeatedPtrField<sv1::Binding>& bindings, bool validate,
                           const Entry& entry);

}  // namespace zolva::forwarding
