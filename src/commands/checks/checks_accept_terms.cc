// `checks accept-terms`: an organization owner accepts, once, the documents
// Checks is offered under. It talks only to the platform's IAM terms
// service; the sandbox plane is not involved.
#include "cmdkit/bundle_terms.h"
#include "cmdkit/legal_terms.h"
#include "cmdkit/v1_groups_client.h"
#include "commands/checks/checks_impl.h"
#include "commands/options/options.h"
#include "commands/sandbox/sandbox.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "platform/bundles/bundles.h"
#include "signin/tokens/command_token_source.h"
#include "signin/tokens/token_credentials.h"

namespace zolva::commands::checks {

namespace {

// Selects, through OfferingTerms, the documents that run checks and has accepted.
constexpr char kOffering[] = "sandbox_checks";
constexpr char kPrompt[] = "Which organization would you like to accept terms for?";

}  // namespace

// The platform's legal statement for the checks offering, as deployed.
std::string checksTermsStatement() {
  // One text serves both the command's help and the output before acceptance, so what --yes agrees
  // to in the help is the statement that is printed. An edit here changes both.
  return fmt::format(
      "Use of Zolvane Checks is subject to the Code Analysis Terms ({}) as a code-analysis offering.\n\n"
      "Zolvane Checks is a pre-release preview as the Master Service and License Agreement ({}) describes such "
      "previews: it is provided \"as is\", without warranty of any kind; it is not recommended for production use; "
      "it must not be used to process personal data or data subject to legal or regulatory compliance requirements "
      "unless specifically authorized; and it may be changed, suspended or discontinued at any time without notice. "
      "If you accept on behalf of an organization, you represent that you have the authority to bind it to both "
      "documents.",
      legalterms::DocumentURL("code-analysis-terms.v1"), legalterms::DocumentURL("msla.v1"));
}

std::unique_ptr<cli::Command> checksAcceptTerms() {
  struct State {
    std::string parent;
    bool yes = false;
  };
  // The flags write through raw pointers into this object, and the run callback's copy of the
  // shared_ptr keeps it alive once this function has returned.
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>("accept-terms", "Accept the terms Checks is offered under.");
  cmd->long_help = "Accept the Code Analysis Terms and the Master Service and License Agreement (MSLA) for an "
                   "organization.\n\n"
                   "An organization owner runs this once per organization; an organization must have accepted them "
                   "to run Checks. Re-running after acceptance is a no-op.\n\n"
                   "--parent names the organization; without it the default.group configuration value is used, or "
                   "you pick one.\n\n" +
                   checksTermsStatement() +
                   "\n\n"
                   "Where an interactive terminal isn't available, pass --yes. By using --yes you\n"
                   "agree to the statement above.";
  cmd->example =
      "  # Pick an organization and accept its terms\n"
      "  zolva checks accept-terms\n\n"
      "  # Accept for a named organization without prompting\n"
      "  zolva checks accept-terms --parent acme --yes";
  cmd->args = argrules::NoArgs;
  auto& f = cmd->LocalFlags();
  f.StringVar(&s->parent, "parent", "", "",
              "The organization (name or ID) to accept the terms for. Defaults to the default.group config value.");
  f.BoolVar(&s->yes, "yes", "", false,
            "Accept the terms non-interactively. By using this flag you agree to the statement in this command's "
            "help, which it also prints.");
  cmd->run = [s](cli::Command& c, const cli::Args&) -> zolva::Status {
    const Context& ctx = c.GetContext();
    // The configuration supplies the API address, so a failure to decode it ends the command
    // before any client is made.
    ZOLVA_ASSIGN_OR_RETURN(config::Config cfg, config::Decode());
    const std::string& api = cfg.Platform.API;
    platform::bundles::PlatformOptions options;
    options.log_calls = true;
    ZOLVA_ASSIGN_OR_RETURN(
        std::unique_ptr<platform::bundles::Clients> owned,
        platform::bundles::NewPlatformClients(
            ctx, api, tokens::NewTokenSourceCredentials(tokens::NewCommandTokenSource(c, "")), options));
    // Shared because the groups client, the terms client and the closer below are all given the
    // same bundle.
    std::shared_ptr<platform::bundles::Clients> bundle(std::move(owned));
    // Closes the clients on every return from here on, including the early ones inside
    // ZOLVA_ASSIGN_OR_RETURN. It is declared before `service`, and locals are destroyed in reverse
    // order, so that handle is released before Close runs.
    struct closer {
      std::shared_ptr<platform::bundles::Clients> clients;
      ~closer() { (void)clients->Close(); }
    } closeOnReturn{bundle};
    std::string value = s->parent;
    // The flag wins, then the configured default group, and a value still empty leaves the choice
    // to selectOrg and its prompt. With --parent acme the default is not looked up at all. The
    // source is itself a callable that may be unset, so it is tested before it is called.
    if (value.empty() && config::Initialized() && ::zolva::options::DefaultGroupSource())
      value = ::zolva::options::DefaultGroupSource()();
    ZOLVA_ASSIGN_OR_RETURN(std::string org, sandbox::selectOrg(ctx, std::make_shared<v1GroupsClient>(bundle),
                                                               c.InOrStdin(), c.ErrOrStderr(), value, kPrompt));
    std::shared_ptr<legalterms::TermsClient> service = legalterms::BundleTermsClient(bundle);
    legalterms::TermsClient& termsClient = *service;
    std::vector<std::string> ids = legalterms::OfferingTerms(kOffering);
    // `missing` only decides whether there is anything to do; the accept calls below get the full
    // `ids` list.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<terms::Document> missing, legalterms::missingTerms(ctx, termsClient, org, ids));
    const printable::Writer out = c.OutOrStdout();
    // A repeated run ends here, before the statement is printed and before an acceptance is sent.
    if (missing.empty()) {
      out << "This organization has already accepted the terms Checks is offered under.\n";
      return OkStatus();
    }
    // Printed ahead of both branches, so a run with --yes also leaves the statement it agreed to
    // in the output.
    out << "\n" << style::KeepLines(checksTermsStatement()) << "\n\n";
    // Without the flush, buffered text could appear after the question that refers to it.
    out.flush();
    if (s->yes) return legalterms::acceptRequiredTermsNoninteractive(ctx, termsClient, org, ids);
    return legalterms::promptRequiredTerms(ctx, termsClient, org, ids);
  };
  return cmd;
}

}  // namespace zolva::commands::checks
