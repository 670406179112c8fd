// `develop init` and the pieces of it that stand alone: the retried turning
// on of the offering, the precondition violations it recognises, and the
// GitHub link through the image-hardening service.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "commands/develop/develop_commands.h"
#include "commands/starter/onboarding.h"
#include "cmdkit/legal_terms.h"
#include "develop/signup/signup.h"
#include "frame/interactive.h"
#include "platform/facade/groups.h"
#include "platform/terms_document.h"
#include "signin/engine/engine.h"

namespace zolvane::platform::entitlements::v1alpha1 {
class EnableSandboxResponse;
}  // namespace zolvane::platform::entitlements::v1alpha1

namespace zolva::platform::hollager {
class GitHubAssociations;
}  // namespace zolva::platform::hollager

namespace zolva::commands::develop {

namespace featv1 = ::zolvane::platform::entitlements::v1alpha1;

// One precondition violation of a refusal.
using violation = ::zolva::develop::signup::Violation;
// The first violation of `type` in the error's status details, when its
// status code is `code`.
std::optional<violation> violationWithCode(const Error& err, int code, const std::string& type);

Error alreadyLinkedErr(const std::string& account);
onboarding::Validator<std::string> anyAnswer();

// The three steps of turning the offering on; enabling answers an R.
template <class R>
struct sandboxStepsOf {
  std::function<Result<R>(const Context&)> enable;
  std::function<Status(const Context&, const std::vector<terms::Document>&)> acceptTerms;
  std::function<Status(const Context&)> link;
};
// Over the service's own reply, for callers that hold it.
using sandboxSteps = sandboxStepsOf<featv1::EnableSandboxResponse>;

// Enable, meeting each precondition it reports, at most five tries.
Status enableSandbox(const Context& ctx, const sandboxStepsOf<void>& steps);
// The same, keeping what the successful try answered.
template <class R>
Result<R> enableSandbox(const Context& ctx, const sandboxStepsOf<R>& steps) {
  std::optional<R> enabled;
  sandboxStepsOf<void> tries{[&](const Context& c) -> Status {
                               auto got = steps.enable(c);
                               if (!got.ok()) return got.error();
                               enabled.emplace(std::move(*got));
                               return OkStatus();
                             },
                             steps.acceptTerms, steps.link};
  ZOLVA_RETURN_IF_ERROR(enableSandbox(ctx, tries));
  return std::move(*enabled);
}

using authorizeAndLinkFunc = std::function<Result<::zolva::develop::signup::GitHubLink>(
    const Context&, printable::Writer, const platform::hollager::GitHubAssociations&, legalterms::TermsClient&,
    const std::string& group, const std::string& account, int port)>;
// Authorizes the service's GitHub App in the browser and links `account`
// (empty: the authorizing user) to organization `group`, accepting terms
// the service asks for on the way.
Result<::zolva::develop::signup::GitHubLink> authorizeAndLinkGitHubOrg(
    const Context& ctx, printable::Writer w, const platform::hollager::GitHubAssociations& gh,
    legalterms::TermsClient& termsClient, const std::string& group, const std::string& account, int port);

// A named or picked organization (folders refused).
Result<std::string> selectOrg(Interactive& in, const Context& ctx, const std::string& parent,
                              const std::string& question);

class developInitImpl {
 public:
  developInitImpl(const Impl& impl, options::DevelopOptions* options);

  signin::loginImpl login;
  options::DevelopOptions* opts;
  std::string name, githubOrg;
  int port = 8989;
  std::vector<std::string> audiences;
  std::function<std::unique_ptr<developImpl>(const std::string& org)> sandbox;
  authorizeAndLinkFunc authorizeAndLink;

  Status run(cli::Command& cmd);
  Status signIn(const Context& ctx);
  Result<std::string> ensureOrg(const Context& ctx);
  Result<std::string> existingOrg(const std::vector<platform::facade::Group>& orgs);
  Result<std::string> createOrg(const Context& ctx);
  Status linkGitHub(const Context& ctx, const platform::hollager::GitHubAssociations& gh,
                    legalterms::TermsClient& termsClient, const std::string& org);
  std::optional<std::string> linkAnotherGitHubAccount(const Context& ctx, const std::string& org,
                                                      const std::string& account);
  Result<bool> installGitHubApp(const Context& ctx, const std::string& org, const std::string& account,
                                const std::string& page);
  void connectGitHubUser(const Context& ctx, const std::string& org);
  std::unique_ptr<developImpl> sandboxImpl(const std::string& org);

 private:
  bool interactive(const developImpl& dev) const;
  options::DevelopOptions own;  // the options of the family objects it builds
};

std::unique_ptr<cli::Command> developInit(std::shared_ptr<family> fam);

}  // namespace zolva::commands::develop
