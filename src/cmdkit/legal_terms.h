// Legal-terms acceptance: which of the documents an offering needs an
// organization has not accepted yet, asking for them on the terminal
// checklist (or accepting them without asking when the user passed --yes),
// and recording the acceptance with the terms service.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "cmdkit/stub_ref.h"
#include "platform/terms_document.h"

namespace zolvane::platform::iam::v2 {
class TermsService;
}  // namespace zolvane::platform::iam::v2

namespace zolva {
class Impl;
}  // namespace zolva
namespace zolva::interactive {
class Group;
}  // namespace zolva::interactive
namespace zolva::platform::connection {
class Connection;
}  // namespace zolva::platform::connection

namespace zolva::legalterms {

// The terms service: its stub, and the connection whose call wrapper the
// calls go through (credential, session id, retries, call log); without a
// connection the stub is called directly (a bundle over a bare channel).
struct TermsClient {
  stubs::Ref<::zolvane::platform::iam::v2::TermsService> stub;
  std::shared_ptr<const platform::connection::Connection> conn;
};

// The terms service of the facade's v2 bundle (Impl::Clients loaded with a
// v2 generation).
Result<TermsClient> V2TermsClient(const Impl& impl);

// The documents needed to publish skills, in order.
const std::vector<std::string>& skillsTerms();

// The documents of `ids` that organization `group` has not accepted, each
// with the label and address of the document table when it knows the id.
// No ids: none, without a remote call.
Result<std::vector<terms::Document>> missingTerms(const Context& ctx, TermsClient& terms, const std::string& group,
                                                  const std::vector<std::string>& ids);

// Shows the checklist for the missing documents and records them once the
// user ticked all; needs standard output to be a terminal unless nothing is
// missing.
Status promptRequiredTerms(const Context& ctx, TermsClient& terms, const std::string& group,
                           const std::vector<std::string>& ids);

// Records the missing documents without asking: the user confirmed with --yes.
Status acceptRequiredTermsNoninteractive(const Context& ctx, TermsClient& terms, const std::string& group,
                                         const std::vector<std::string>& ids);

Status recordTermsAccepted(const Context& ctx, TermsClient& terms, const std::string& group,
                           const std::vector<terms::Document>& documents);

Status promptSkillsTerms(const Context& ctx, TermsClient& terms, const std::string& group);
Status acceptSkillsTermsNoninteractive(const Context& ctx, TermsClient& terms, const std::string& group);

// The run of `skills accept-terms`: the organization named by `groupFlag`
// (picked when empty) through `picker`, which the caller has switched to
// organizations only; then the skills documents, with or without asking.
inline constexpr char kSkillsAcceptTermsPrompt[] = "Which org would you like to accept terms for?";
Status AcceptSkillsTerms(const Context& ctx, interactive::Group& picker, TermsClient& terms,
                         std::string_view groupFlag, bool yes);
// The same on the terms service of the facade's v2 bundle (Impl::Clients
// loaded with a v2 generation).
Status AcceptSkillsTerms(const Context& ctx, const Impl& impl, interactive::Group& picker, std::string_view groupFlag,
                         bool yes);

}  // namespace zolva::legalterms
