/*
 * Holds the table of legal documents and the ids each offering needs, finds which of them an
 * organization has not accepted, and builds or reads the refusal that carries them.
 * CheckTermsAcceptance collects accepted ids page by page, looks the missing ones up in
 * KnownDocuments and passes them to ErrTermsNotAccepted, which packs them into a status detail.
 * IsTermsNotAccepted goes the other way, from an error back to documents, for three detail types.
 * The tables are built on first use and never freed, so references into them stay valid until the
 * process ends.
 */
#include "platform/iamv2/terms_check.h"

#include <functional>
#include <set>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "google/rpc/status.pb.h"
#include "platform/call.h"
#include "zolvane/platform/iam/v1/terms.platform.pb.h"
#include "zolvane/platform/iam/v2beta1/terms.pb.h"
#include "protoreg/deferred.h"

namespace zolva::terms {

namespace {

namespace pb = ::google::protobuf;

Document page(std::string id, std::string label, std::string_view path) {
  return {std::move(id), std::move(label), std::string(kLegalSite) + std::string(path)};
}

// The detail types that list missing documents, one per IAM generation;
// their fields agree, so one conversion serves all three.
template <class Detail>
std::vector<Document> docsOf(const pb::Message& detail) {
  std::vector<Document> docs;
  // The cast is unchecked, so `detail` must really be a Detail. IsTermsNotAccepted ensures it by
  // choosing the reader and the message prototype from the same type name.
  for (const auto& m : static_cast<const Detail&>(detail).missing()) docs.push_back({m.id(), m.label(), m.url()});
  return docs;
}

using DetailReader = std::vector<Document> (*)(const pb::Message&);

// Maps a full protobuf message name to the reader for that type. A new detail type needs an entry
// here, or IsTermsNotAccepted passes over it.
const std::map<std::string, DetailReader>& errorDetails() {
  static const auto* t = new std::map<std::string, DetailReader>{
      {"zolvane.platform.iam.TermsNotAcceptedDetail", &docsOf<::zolvane::platform::iam::TermsNotAcceptedDetail>},
      {"zolvane.platform.iam.v2.TermsNotAcceptedDetail",
       &docsOf<::zolvane::platform::iam::v2::TermsNotAcceptedDetail>},
      {"zolvane.platform.iam.v2beta1.TermsNotAcceptedDetail",
       &docsOf<::zolvane::platform::iam::v2beta1::TermsNotAcceptedDetail>},
  };
  return *t;
}

}  // namespace

const std::map<std::string, Document>& KnownDocuments() {
  static const auto* t = [] {
    auto* m = new std::map<std::string, Document>;
    for (Document d : {
             page("hollager-tos.v1", "Terms of Service", "/legal/hollager"),
             page("sfdpa.v1", "Data Privacy Agreement", "/legal/supplemental-dpa"),
             page("skills-tos.v1", "Skills Registry Terms of Service", "/legal/agent-skills-disclosure"),
             page("agent-skills-tos.v1", "Agent Skills Terms of Service", "/legal/agent-skills"),
             page("code-analysis-terms.v1", "Code Analysis Terms", "/legal/code-analysis-terms"),
             page("msla.v1", "Master Service and License Agreement", "/legal/master-service-and-license-agreement"),
             page("secure-platform-terms.v1", "Secure Platform Terms", "/legal/secure-platform-terms"),
         }) {
      // The key is a copy, so the document moved into the map still has its own ID.
      std::string id = d.ID;
      m->emplace(std::move(id), std::move(d));
    }
    return m;
  }();
  return *t;
}

// Each id listed here also has an entry in KnownDocuments. Keep it so for new offerings, since an
// unknown id is reported with an empty label and URL.
const std::map<std::string, std::vector<std::string>>& RequiredDocuments() {
  static const auto* t = new std::map<std::string, std::vector<std::string>>{
      {"sandbox_checks", {"code-analysis-terms.v1", "msla.v1"}},
      {"sandbox_zuzerevuza", {"secure-platform-terms.v1", "msla.v1"}},
  };
  return *t;
}

std::optional<std::vector<Document>> IsTermsNotAccepted(const Error& err) {
  if (!err) return std::nullopt;
  std::optional<RpcStatus> status = FindRpcStatus(err);
  // The code alone does not decide: a FailedPrecondition without a readable terms detail also ends
  // in none.
  if (!status || status->code != rpccode::kFailedPrecondition) return std::nullopt;
  ::google::rpc::Status decoded;
  if (!decoded.ParseFromString(status->details)) return std::nullopt;
  for (const pb::Any& any : decoded.details()) {
    // Keeps what follows the last slash: "a/b.C" gives "b.C". Without a slash, rfind returns npos,
    // npos + 1 wraps to 0 and the whole string is kept.
    std::string type(any.type_url().substr(any.type_url().rfind('/') + 1));
    auto reader = errorDetails().find(type);
    if (reader == errorDetails().end()) continue;
    // Comes before the lookup because the generated pool finds only types that are registered by
    // then.
    zolva::protoreg::RegisterAll();
    const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
    const pb::Message* prototype = d ? pb::MessageFactory::generated_factory()->GetPrototype(d) : nullptr;
    if (!prototype) continue;
    std::unique_ptr<pb::Message> detail(prototype->New());
    // A detail that does not unpack is skipped, and a later one may still match.
    if (!any.UnpackTo(detail.get())) continue;
    // A detail that lists no documents gives an empty vector, which callers can tell apart from
    // none.
    return reader->second(*detail);
  }
  return std::nullopt;
}

}  // namespace zolva::terms

namespace zolva::platform::iamv2 {

namespace v2 = ::zolvane::platform::iam::v2;

namespace {

// Bounds the number of list calls in one check, however many pages the server offers.
constexpr int kMaxTermsPages = 10;

}  // namespace

Error ErrTermsNotAccepted(const std::vector<terms::Document>& missing) {
  v2::TermsNotAcceptedDetail detail;
  for (const terms::Document& d : missing) {
    v2::MissingDocument* m = detail.add_missing();
    m->set_id(d.ID);
    m->set_label(d.Label);
    m->set_url(d.URL);
  }
  constexpr char kMessage[] = "terms not accepted";
  ::google::rpc::Status status;
  status.set_code(rpccode::kFailedPrecondition);
  status.set_message(kMessage);
  std::string details;
  // The whole status is serialized into the details, the form IsTermsNotAccepted parses. If
  // packing or serializing fails, the error keeps its code and message but carries no documents.
  if (!status.add_details()->PackFrom(detail) || !status.SerializeToString(&details)) details.clear();
  return NewRpcError(RpcStatus{rpccode::kFailedPrecondition, kMessage, std::move(details)});
}

std::vector<terms::Document> MissingTermsDocs(const v2::TermsNotAcceptedDetail* detail) {
  std::vector<terms::Document> docs;
  if (!detail) return docs;
  for (const auto& m : detail->missing()) docs.push_back({m.id(), m.label(), m.url()});
  return docs;
}

Status CheckTermsAcceptance(const Context& ctx, const std::string& org, v2::TermsService::StubInterface& terms,
                            const std::vector<std::string>& required, const connection::ConnectionPtr& conn) {
  const Route route = RouteOf<v2::TermsService>(conn, "ListTermsAcceptances");
  std::set<std::string> accepted;
  // True at once for an empty `required`, but it is first asked after a page has arrived, so a
  // failing call still fails the check.
  auto allAccepted = [&] {
    for (const std::string& id : required) {
      if (!accepted.count(id)) return false;
    }
    return true;
  };
  std::string token;
  std::set<std::string> seen_tokens;
  bool more = false;
  for (int page = 0; page < kMaxTermsPages; ++page) {
    v2::ListTermsAcceptancesRequest req;
    req.set_group(org);
    req.set_page_token(token);
    Result<v2::ListTermsAcceptancesResponse> resp = CallUnary<v2::ListTermsAcceptancesResponse>(
        ctx, route, req,
        [&](grpc::ClientContext* call, const v2::ListTermsAcceptancesRequest& r,
            v2::ListTermsAcceptancesResponse* out) { return terms.ListTermsAcceptances(call, r, out); });
    if (!resp.ok()) return resp.error();
    for (const v2::TermsAcceptance& a : resp->terms_acceptances()) accepted.insert(a.doc_id());
    // Stops as soon as every required id has been seen, even when more pages remain.
    if (allAccepted()) return OkStatus();
    token = resp->next_page_token();
    // An empty token marks the last page. Only then is the accepted set complete, so only with
    // `more` false may the code below call a document missing.
    more = !token.empty();
    // A token handed out twice would only show the same pages again.
    if (!more || !seen_tokens.insert(token).second) break;
  }
  if (more) {
    return Errorf("checking terms acceptance of {}: stopped after {} pages with more remaining; "
                  "could not see every acceptance",
                  gotext::Quote(org), kMaxTermsPages);
  }
  std::vector<terms::Document> missing;
  // Follows the order of `required`. With "code-analysis-terms.v1" and "msla.v1" required and only
  // "msla.v1" accepted, the refusal lists the Code Analysis Terms alone.
  for (const std::string& id : required) {
    if (accepted.count(id)) continue;
    auto known = terms::KnownDocuments().find(id);
    missing.push_back(known != terms::KnownDocuments().end() ? known->second : terms::Document{id, "", ""});
  }
  return ErrTermsNotAccepted(missing);
}

}  // namespace zolva::platform::iamv2
