/*
 * Joins a generated gRPC stub to a platform bundle's connection as a terms client, and reads
 * entries from the table of legal documents.
 */
#include "cmdkit/bundle_terms.h"

#include <grpcpp/channel.h>

#include "platform/bundles/bundles.h"
#include "platform/iamv2/terms.h"
#include "zolvane/platform/iam/v2/terms.grpc.pb.h"

namespace zolva::legalterms {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// The client and what it points into, released together.
struct bundleTerms {
  std::shared_ptr<platform::bundles::Clients> bundle;
  std::unique_ptr<v2::TermsService::Stub> stub;
  TermsClient client;
};

}  // namespace

std::shared_ptr<TermsClient> BundleTermsClient(std::shared_ptr<platform::bundles::Clients> bundle) {
  auto stub = v2::TermsService::NewStub(bundle->Connection()->channel());
  auto conn = bundle->Connection();
  TermsClient client{*stub, conn};
  // Moving the unique_ptr does not move the stub itself, so what client was given through *stub
  // stays valid inside the new holder.
  auto held = std::make_shared<bundleTerms>(bundleTerms{std::move(bundle), std::move(stub), client});
  // An aliasing shared_ptr: callers see a TermsClient but share ownership of the whole holder, so
  // the stub and the bundle live until the last copy goes.
  return std::shared_ptr<TermsClient>(held, &held->client);
}

const std::vector<std::string>& OfferingTerms(const std::string& offering) {
  return terms::RequiredDocuments().at(offering);
}

std::string DocumentURL(const std::string& id) {
  auto it = terms::KnownDocuments().find(id);
  return it == terms::KnownDocuments().end() ? "" : it->second.URL;
}

}  // namespace zolva::legalterms
