#include "cmdkit/legal_terms.h"

#include <memory>

#include <fmt/format.h>

#include "base/gotext.h"
#include "cmdkit/group_picker.h"
#include "frame/impl.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "platform/iamv2/clients.h"
#include "platform/iamv2/terms_check.h"
#include "ui/legalterms.h"
#include "ui/program.h"
#include "zolvane/platform/iam/v2/terms.grpc.pb.h"
#include "platform/iam_v1_clients.h"

namespace zolva::legalterms {

namespace v2 = ::zolvane::platform::iam::v2;

namespace {

Status send(const Context& ctx, TermsClient& terms, const v2::AcceptTermsRequest& req) {
  v2::AcceptTermsResponse resp;
  if (terms.conn) {
    return platform::connection::Call(ctx, *terms.conn,
                                      "/" + std::string(v2::TermsService::service_full_name()) + "/AcceptTerms",
                                      terms.stub.get(), &v2::TermsService::StubInterface::AcceptTerms, req, &resp);
  }
  Result<v2::AcceptTermsResponse> got = platform::CallUnary<v2::AcceptTermsResponse>(
      ctx, req, [&](grpc::ClientContext* call, const v2::AcceptTermsRequest& r, v2::AcceptTermsResponse* out) {
        return terms.stub.get().AcceptTerms(call, r, out);
      });
  if (!got.ok()) return got.error();
  return OkStatus();
}

}  // namespace

Result<TermsClient> V2TermsClient(const Impl& impl) {
  platform::factory::v2::Clients* v2 = impl.Clients ? impl.Clients->V2() : nullptr;
  if (!v2) return NewError("v2 client is not initialized");
  return TermsClient{v2->IAM().TermsService(), v2->Connection()};
}

const std::vector<std::string>& skillsTerms() {
  static const std::vector<std::string> ids = {"agent-skills-tos.v1", "sfdpa.v1"};
  return ids;
}

Result<std::vector<terms::Document>> missingTerms(const Context& ctx, TermsClient& terms, const std::string& group,
                                                  const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<terms::Document>{};
  Status checked = platform::iamv2::CheckTermsAcceptance(ctx, group, terms.stub.get(), ids, terms.conn);
  if (checked.ok()) return std::vector<terms::Document>{};
  std::optional<std::vector<terms::Document>> refused = terms::IsTermsNotAccepted(checked.error());
  if (!refused) return checked.error();
  // Names and addresses come from our own table only: the checklist shows
  // them as what the user agrees to.
  std::vector<terms::Document> missing;
  for (const terms::Document& doc : *refused) {
    auto known = terms::KnownDocuments().find(doc.ID);
    missing.push_back(known != terms::KnownDocuments().end() ? known->second : terms::Document{doc.ID, "", ""});
  }
  return missing;
}

Status recordTermsAccepted(const Context& ctx, TermsClient& terms, const std::string& group,
                           const std::vector<terms::Document>& documents) {
  v2::AcceptTermsRequest req;
  req.set_group(group);
  for (const terms::Document& doc : documents) req.add_document_ids(doc.ID);
  Status sent = send(ctx, terms, req);
  if (!sent.ok()) return WrapText(sent.error(), "recording legal acceptance: " + sent.error().Message());
  return OkStatus();
}

Status promptRequiredTerms(const Context& ctx, TermsClient& terms, const std::string& group,
                           const std::vector<std::string>& ids) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<terms::Document> missing, missingTerms(ctx, terms, group, ids));
  if (missing.empty()) return OkStatus();
  if (!ui::IsTTY()) return NewError("a TTY is required to accept legal terms; re-run interactively or pass --yes");
  std::vector<ui::legalterms::Agreement> agreements;
  for (const terms::Document& doc : missing) {
    if (doc.Label.empty() || doc.URL.empty()) {
      return NewError(fmt::format("internal: legal document {} has no display metadata; refusing to prompt for "
                                  "acceptance without its name and URL",
                                  gotext::Quote(doc.ID)));
    }
    agreements.push_back({doc.Label, doc.URL});
  }
  ZOLVA_RETURN_IF_ERROR(ui::legalterms::Prompt(std::move(agreements)));
  return recordTermsAccepted(ctx, terms, group, missing);
}

Status acceptRequiredTermsNoninteractive(const Context& ctx, TermsClient& terms, const std::string& group,
                                         const std::vector<std::string>& ids) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<terms::Document> missing, missingTerms(ctx, terms, group, ids));
  if (missing.empty()) return OkStatus();
  return recordTermsAccepted(ctx, terms, group, missing);
}

Status promptSkillsTerms(const Context& ctx, TermsClient& terms, const std::string& group) {
  return promptRequiredTerms(ctx, terms, group, skillsTerms());
}

Status acceptSkillsTermsNoninteractive(const Context& ctx, TermsClient& terms, const std::string& group) {
  return acceptRequiredTermsNoninteractive(ctx, terms, group, skillsTerms());
}

Status AcceptSkillsTerms(const Context& ctx, interactive::Group& picker, TermsClient& terms,
                         std::string_view groupFlag, bool yes) {
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org,
                         picker.ValidateOrSelect(ctx, kSkillsAcceptTermsPrompt, groupFlag));
  if (yes) return acceptSkillsTermsNoninteractive(ctx, terms, org.ID);
  return promptSkillsTerms(ctx, terms, org.ID);
}

Status AcceptSkillsTerms(const Context& ctx, const Impl& impl, interactive::Group& picker, std::string_view groupFlag,
                         bool yes) {
  ZOLVA_ASSIGN_OR_RETURN(TermsClient terms, V2TermsClient(impl));
  return AcceptSkillsTerms(ctx, picker, terms, groupFlag, yes);
}

}  // namespace zolva::legalterms
