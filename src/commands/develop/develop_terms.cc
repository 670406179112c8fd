// `develop accept-terms`: an owner records, once per organization, that it
// accepts the legal documents Zuzerevuza is offered under; and the
// statements of those documents, which `develop init` prints too. This
// command talks to the platform's terms service, not to the sandbox plane.
#include <algorithm>

#include "cli/command.h"
#include "cli/flag.h"
#include "commands/develop/develop_commands.h"
#include "commands/develop/develop_init.h"
#include "commands/develop/develop_logins.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/legal_terms.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "base/gotext.h"
#include "platform/iamv2/terms.h"

namespace zolva::commands::develop {
namespace {

// Builds the consent text for each offering and records an organization's acceptance of it. The
// same statement() text goes into termsStatements, the command's long help and the run's own
// output, so the wording stays the same wherever it is shown. A run loads the clients, settles on
// one organization through selectOrg, asks which required documents are still missing there, and
// then accepts or prompts. The document ids passed to docLine must match the keys of the known
// documents, because an unknown id is printed raw in place of a label and URL.
std::string docLine(const std::string& id) {
  auto it = terms::KnownDocuments().find(id);
  if (it == terms::KnownDocuments().end()) return id;
  return it->second.Label + " (" + it->second.URL + ")";
}

// The two paragraphs of one offering's statement: its own terms, and the
// pre-release notice under the master agreement.
std::string statement(const std::string& offering, const std::string& termsID) {
  // The offering's name and its own terms vary, while the second paragraph cites msla.v1 for every
  // offering. The blank line between the two is part of the returned string, so callers need not
  // add one.
  return "By continuing, you agree that your use of " + offering + " is subject to the " + docLine(termsID) +
         ".\n\n" + offering + " is a pre-release feature under the " + docLine("msla.v1") +
         ": it is provided \"AS IS\", without warranty of any kind, and is not recommended for production use. Do not "
         "use it to process personal data, or data subject to legal or regulatory compliance requirements, unless "
         "you are specifically authorised to. It may be modified, suspended or discontinued at any time without "
         "notice. If you accept on behalf of an organization, you represent that you have the authority to bind it "
         "to both documents.";
}

bool listedUnder(const std::string& key, const std::string& id) {
  // The key must be one of the required-document sets, since the lookup uses at() and has no
  // fallback for a missing key.
  const auto& ids = terms::RequiredDocuments().at(key);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

constexpr char kAcceptTermsLong[] =
    "Accept the legal documents an organization must accept to use Zuzerevuza: its Secure Platform Terms and the "
    "Master Service and License Agreement (MSLA).\n\n"
    "An organization owner runs this once per organization. Re-running after\nacceptance is a no-op. --parent names "
    "the organization; without it, the\ndefault.group config value is used, or you pick one.\n\n";

}  // namespace

std::vector<std::string> termsStatements(const std::vector<std::string>& documentIDs) {
  // Flags rather than direct pushes keep each statement to one copy. Two ids listed under
  // sandbox_checks give a single Checks statement, and an id listed under both keys turns on both
  // statements.
  bool checks = false, zuzerevuza = false;
  for (const auto& id : documentIDs) {
    checks = checks || listedUnder("sandbox_checks", id);
    zuzerevuza = zuzerevuza || listedUnder("sandbox_zuzerevuza", id);
  }
  std::vector<std::string> out;
  // The order is fixed here and does not follow documentIDs. An empty list, or ids listed under
  // neither key, gives an empty result.
  if (checks) out.push_back(statement("Checks", "code-analysis-terms.v1"));
  if (zuzerevuza) out.push_back(statement("Zuzerevuza", "secure-platform-terms.v1"));
  return out;
}

Result<std::string> selectOrg(Interactive& in, const Context& ctx, const std::string& parent,
                              const std::string& question) {
  interactive::Group& picker = in.Group();
  // Set before the picker runs so that the choices offered are organizations. The picker is held
  // by reference, so the setting stays on it after this call.
  picker.SetShowOrgsOnly(true);
  ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, picker.ValidateOrSelect(ctx, question, parent));
  // The setting above does not replace this test, which also covers a parent given by name. An ID
  // such as "a1/b2" has a slash and counts as a folder; "a1" passes and is returned.
  if (org.ID.find('/') != std::string::npos)
    return Errorf("{} is a folder; pass --parent an organization", gotext::Quote(org.Name));
  return org.ID;
}

std::unique_ptr<cli::Command> developAcceptTerms(std::shared_ptr<family> fam) {
  // The flag parser writes this value and the run lambda reads it later, after this function has
  // returned, so both work on one shared bool.
  auto yes = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>("accept-terms", "Accept the terms Zuzerevuza is offered under.");
  // The statement is part of the help because --yes is described as agreeing to the text found
  // there.
  cmd->long_help = std::string(kAcceptTermsLong) + statement("Zuzerevuza", "secure-platform-terms.v1") +
                   "\n\nWhere an interactive terminal isn't available, pass --yes.";
  cmd->example =
      "  # Pick an organization and accept its terms\n  zolva develop accept-terms\n\n"
      "  # Accept for a named organization without prompting\n  zolva develop accept-terms --parent acme --yes";
  cmd->args = argrules::NoArgs;
  cmd->LocalFlags().BoolVar(yes.get(), "yes", "", false,
                            "Accept the terms non-interactively. By using this flag you agree to the statement in "
                            "this command's help, which it also prints.");
  cmd->run = [fam, yes](cli::Command& c, const cli::Args&) -> Status {
    Context ctx = c.GetContext();
    Interactive& dev = interactiveOf(*fam->impl);
    // The clients are loaded before anything else because the organization choice and the terms
    // client below both work through dev.
    ZOLVA_RETURN_IF_ERROR(dev.LoadZolvaneClients(ctx));
    std::string parent = fam->opts.Instance;
    // An explicit instance wins, then default.group. If both are empty, parent stays empty and the
    // choice is left to the picker.
    if (parent.empty() && config::Initialized()) parent = config::Values().Default.Group;
    ZOLVA_ASSIGN_OR_RETURN(std::string org,
                           selectOrg(dev, ctx, parent, "Which organization would you like to accept terms for?"));
    ZOLVA_ASSIGN_OR_RETURN(legalterms::TermsClient termsClient, legalterms::V2TermsClient(dev));
    const auto& ids = terms::RequiredDocuments().at("sandbox_zuzerevuza");
    ZOLVA_ASSIGN_OR_RETURN(auto missing, legalterms::missingTerms(ctx, termsClient, org, ids));
    // Checked before the statement is printed, so a repeated run ends with success and asks for
    // nothing.
    if (missing.empty()) {
      dev.Printf("This organization has already accepted the terms Zuzerevuza is offered under.\n");
      return OkStatus();
    }
    dev.Printf("\n{}\n\n", style::KeepLines(statement("Zuzerevuza", "secure-platform-terms.v1")));
    // The statement has been printed by now on both paths, so a --yes run shows what it agrees to.
    // Both calls get the full list of required ids, not just the missing ones.
    if (*yes) return legalterms::acceptRequiredTermsNoninteractive(ctx, termsClient, org, ids);
    return legalterms::promptRequiredTerms(ctx, termsClient, org, ids);
  };
  return cmd;
}

}  // namespace zolva::commands::develop
