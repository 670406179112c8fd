// zolva iam identities create: a new identity from flags or a JSON file, or
// one of the usual kinds built for the user (a GitHub Actions workflow, a
// GitLab CI pipeline, an AWS IAM role or user, a delegate), bound to roles
// in its location and printed.
#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/iam/account_associations.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_identities.h"
#include "commands/iam/iam_role.h"
#include "commands/options/identities.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/role_picker.h"
#include "frame/output.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/role_bindings.h"
#include "signin/tokens/delegates.h"
#include "signin/tokens/grant_mint.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;
using facade::Identity;

namespace {

constexpr char kLocationPrompt[] = "Select a location to create the identity under.";
constexpr char kDelegateLocationPrompt[] = "Select a location to create the delegate under.";
// Used only for an association that has no name yet; bindServicePrincipal leaves an existing name
// alone.
constexpr char kAccountAssociationName[] = "automatic";
// One list feeds both the usage text and the refusal in formCommand, so a form advertises exactly
// what it accepts. Create relies on that: it tests for id and json by name and prints the table
// for whatever is left, an empty format included.
std::vector<std::string> formats() { return {"id", "json", "table"}; }

// A failure once the identity exists: say which identity stays behind.
Error afterCreation(const Identity& made, const Error& cause, std::string_view step) {
  // The cause is converted first because its message becomes the tail of the new text. For an
  // identity named ci, the step "writing the account association" and the message "denied", the
  // result reads: identity ID ("ci") was created, but writing the account association failed:
  // denied. The ID in it lets the user find or delete what was made.
  Error remote = zolverr::Proto(cause);
  return WrapText(remote, fmt::format("identity {} ({}) was created, but {} failed: {}", cleanText(made.ID),
                                      gotext::Quote(cleanText(made.Name)), step, remote.Message()));
}

// Writes the service principal's binding to the new identity into the
// location's account association.
Status bindServicePrincipal(const Context& ctx, identitiesImpl& impl, const Identity& made) {
  // The write goes through a separate acctAssocImpl with its own copy of the Interactive, since
  // SetContext takes ownership of what it is given. impl.parent is dereferenced unchecked here, so
  // the caller must have a location; Create tests for it before its first remote call.
  acctAssocImpl associations;
  associations.SetContext(std::make_unique<Interactive>(*impl.in));
  associations.location = *impl.parent;
  AssociationChange change;
  // Keep these paths in step with the callback below: they name the two parts of the association
  // it may change.
  change.paths = {"name", "zolvane"};
  // Edits the association it is handed instead of building a new one, so bindings of other service
  // principals stay in the map. A principal that already has an entry gets it replaced: if it
  // pointed at identity A and this one is B, it points at B afterwards. The lambda holds `made` by
  // reference, so it must not be kept beyond this function.
  change.apply = [&](facade::AccountAssociation& a) {
    if (a.Name.empty()) a.Name = kAccountAssociationName;
    if (!a.Zolvane) a.Zolvane = facade::Zolvane{};
    a.Zolvane->ServiceBindings[made.ServicePrincipal] = made.ID;
  };
  auto written = associations.set(ctx, change);
  if (!written.ok()) return written.error();
  return OkStatus();
}

}  // namespace

// The steps follow from what they need: role bindings and the association both refer to made->ID,
// so the identity comes first and printing last. Nothing is rolled back on failure. If the second
// of three role bindings fails, the identity and the first binding remain, and the third is not
// tried.
Status identitiesImpl::Create(const Context& ctx, const Identity* identity) {
  // Both preconditions are tested before the first remote call, so these two errors leave nothing
  // behind.
  if (!identity) return NewError("nil identity");
  if (!parent) return NewError("location required to create identity");
  facade::CreateIdentityRequest request{parent->ID, *identity};
  auto made = in->Clients->CreateIdentity(ctx, &request);
  // No identity came back, so there is none to name and the error goes out without the
  // afterCreation text.
  if (!made.ok()) return zolverr::Proto(made.error());

  IdentityRoles bindings;
  auto roleBindings = facade::FacadeRoleBindings(in->Clients);
  for (const facade::Role& role : roles) {
    // The role is bound at the same location the identity was created under.
    facade::CreateRoleBindingRequest bind{parent->ID, made->ID, role.ID};
    auto bound = roleBindings->CreateRoleBinding(ctx, bind);
    if (!bound.ok())
      return afterCreation(*made, bound.error(),
                           fmt::format("binding the role {}", gotext::Quote(cleanText(role.Name))));
    // Put together from the values just sent, so the table can show the roles without reading the
    // bindings back. It is filed under made->ID, the key by which the table's bindings are
    // grouped.
    facade::RoleBinding kept;
    kept.GroupID = parent->ID;
    kept.GroupName = parent->Name;
    kept.IdentityID = made->ID;
    kept.RoleID = role.ID;
    kept.RoleName = role.Name;
    bindings.byIdentity[made->ID].push_back(std::move(kept));
  }

  // The service's reply decides here, not the request: an empty ServicePrincipal in `made` skips
  // both the question and the write.
  if (!made->ServicePrincipal.empty()) {
    ZOLVA_RETURN_IF_ERROR(
        confirmChange(*in, fmt::format("Create {} account association in location {}?",
                                       gotext::Quote(cleanText(made->ServicePrincipal)), cleanText(parent->Name))));
    if (Status s = bindServicePrincipal(ctx, *this, *made); !s.ok())
      return afterCreation(*made, s.error(), "writing the account association");
  }

  const std::string& format = in->OutputFormat;
  if (format == "id") {
    in->Println(made->ID);
    return OkStatus();
  }
  if (format == "json") return printJSON(*made);
  // The bindings gathered above are used only here; the id and JSON forms print the identity
  // alone.
  return printTable({*made}, bindings);
}

namespace {

// What every form does before its builder: the name and the checks, the
// location and the roles (none for a delegate). A format no form prints
// was refused before (formCommand).
template <class Options>
Status prepare(identitiesImpl& impl, cli::Command& c, const cli::Args& args, Options& o, const char* prompt,
               bool withRoles) {
  // args[0] exists because formCommand demands exactly one argument. The name is stored before
  // Validate so that the options are checked as a whole, and so that later steps can take it from
  // the options instead of the arguments.
  o.Humanize.Name = args[0];
  ZOLVA_RETURN_IF_ERROR(o.Validate());
  const Context& ctx = c.GetContext();
  // Comes after Validate, so wrong flags are reported before a location is looked up or asked for.
  ZOLVA_ASSIGN_OR_RETURN(impl.parent, impl.in->Group().ValidateOrSelect(ctx, prompt, o.Group.Parent));
  // `impl` is shared by all the create forms and Create binds whatever is in `roles`. Clearing it
  // before the early return is what guarantees that a form without roles binds none.
  impl.roles.clear();
  if (!withRoles) return OkStatus();
  for (const std::string& value : o.Role) {
    // The first role that does not resolve ends the command while there is still no identity to
    // leave behind.
    ZOLVA_ASSIGN_OR_RETURN(facade::Role role, impl.in->Role().Validate(ctx, value));
    impl.roles.push_back(std::move(role));
  }
  return OkStatus();
}

// Asks, then creates.
Status confirmAndCreate(identitiesImpl& impl, const Context& ctx, const Identity& identity, bool assumeYes) {
  // Must precede confirmChange, which works from the same Interactive. The setting stays there, so
  // it also covers the account association question that Create may ask later.
  impl.in->SetAssumeYes(assumeYes);
  ZOLVA_RETURN_IF_ERROR(
      confirmChange(*impl.in, fmt::format("Creating new identity {} ({}) in location {}.", cleanText(identity.Name),
                                          identityType(&identity), cleanText(impl.parent->Name))));
  return impl.Create(ctx, &identity);
}

// The part common to all forms. The use string passed in already spells out the flags, so none are
// added to the use line, and the one-argument rule is what lets prepare read args[0] without a
// test.
std::unique_ptr<cli::Command> formCommand(std::string use, std::string shortHelp) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  output::RefuseOtherFormats(*cmd, formats());
  cmd->disable_flags_in_use_line = true;
  cmd->args = argrules::ExactArgs(1);
  return cmd;
}

// A form whose identity comes from one builder over its option set.
template <class Options, class Build>
std::unique_ptr<cli::Command> builtForm(const std::shared_ptr<identitiesImpl>& impl, const reserved::Usage& word,
                                        std::string example, Build build) {
  // Shared ownership, because the options outlive this function: AddFlags ties the flags to this
  // object and the run callback reads the parsed values from it.
  auto o = std::make_shared<Options>();
  auto cmd = formCommand(word.Use({"NAME", Options::Use(), outputFragment(formats())}), "");
  cmd->example = std::move(example);
  // prepare is called inside run here, while the plain and the delegate form call it from pre_run.
  // What counts is that it comes before `build`: by then the options hold the name and have passed
  // Validate, and the location and roles are resolved.
  cmd->run = [impl, o, build](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_RETURN_IF_ERROR(prepare(*impl, c, args, *o, kLocationPrompt, true));
    ZOLVA_ASSIGN_OR_RETURN(Identity identity, build(o.get()));
    return confirmAndCreate(*impl, c.GetContext(), identity, o->Interactive.AssumeYes);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// This form and the gitlab, role and user forms below differ in four things: the option type, the
// command word, the example and the builder. Another kind that takes roles and needs no extra
// lookup can be added the same way.
std::unique_ptr<cli::Command> github(const std::shared_ptr<identitiesImpl>& impl) {
  return builtForm<options::CreateGitHubActionIdentityOptions>(impl, reserved::GitHub,
                                                               R"(  # Create an identity for any branch of a repository.
  zolva iam identities create github my-identity --github-repo=my-org/repo-name --parent=my-org

  # Create an identity for the branch test-branch, bound to the role owner.
  zolva iam identities create github my-identity --github-repo=my-org/repo-name --github-ref=refs/heads/test-branch --role=owner)",
                                                               options::identityFromGitHubOptions);
}

std::unique_ptr<cli::Command> gitlab(const std::shared_ptr<identitiesImpl>& impl) {
  return builtForm<options::CreateGitlabIdentityOptions>(impl, reserved::NewUsage("gitlab"),
                                                         R"(  # Create an identity for any branch of a project.
  zolva iam identities create gitlab my-identity --project-path=my-group/my-project --ref-type=branch --parent=my-org

  # Create an identity for the branch main, bound to the role owner.
  zolva iam identities create gitlab my-identity --project-path=my-group/my-project --ref-type=branch --ref=main --role=owner)",
                                                         options::identityFromGitlabOptions);
}

// The word is just "role" because IdentitiesCreate hangs this command under the aws node, next to
// "user".
std::unique_ptr<cli::Command> awsRole(const std::shared_ptr<identitiesImpl>& impl) {
  return builtForm<options::CreateAWSRoleIdentityOptions>(impl, reserved::NewUsage("role"),
                                                          R"(  # Create an identity for an AWS IAM role.
  zolva iam identities create aws role my-identity --aws-account-id=123456789012 --aws-role-name=my-role

  # The same, bound to the role registry.pull.
  zolva iam identities create aws role my-identity --aws-account-id=123456789012 --aws-role-name=my-role --role=registry.pull

  # Pin the role's unique id, so a recreated role of the same name cannot assume it.
  zolva iam identities create aws role my-identity --aws-account-id=123456789012 --aws-role-name=my-role --aws-role-id=AROAEXAMPLEID

  # A role in the aws-us-gov partition.
  zolva iam identities create aws role my-identity --aws-account-id=123456789012 --aws-role-name=my-role --aws-partition=aws-us-gov)",
                                                          options::identityFromAWSRoleOptions);
}

std::unique_ptr<cli::Command> awsUser(const std::shared_ptr<identitiesImpl>& impl) {
  return builtForm<options::CreateAWSUserIdentityOptions>(impl, reserved::NewUsage("user"),
                                                          R"(  # Create an identity for an AWS IAM user.
  zolva iam identities create aws user my-identity --aws-account-id=123456789012 --aws-user-name=my-user

  # The same, bound to the role registry.pull.
  zolva iam identities create aws user my-identity --aws-account-id=123456789012 --aws-user-name=my-user --role=registry.pull

  # Pin the user's unique id, so a recreated user of the same name cannot assume it.
  zolva iam identities create aws user my-identity --aws-account-id=123456789012 --aws-user-name=my-user --aws-user-id=AIDAEXAMPLEID

  # A user in the aws-us-gov partition.
  zolva iam identities create aws user my-identity --aws-account-id=123456789012 --aws-user-name=my-user --aws-partition=aws-us-gov)",
                                                          options::identityFromAWSUserOptions);
}

// Does not go through builtForm: a delegate takes no roles, its subject may need a lookup, and the
// confirmation names that subject.
std::unique_ptr<cli::Command> delegate(const std::shared_ptr<identitiesImpl>& impl) {
  auto o = std::make_shared<options::CreateDelegateIdentityOptions>();
  auto cmd = formCommand(reserved::NewUsage("delegate")
                             .Use({"NAME", "[--parent=PARENT]", "[--description=DESC]", "[--subject=IDENTITY_ID]",
                                   "[--yes]", outputFragment(formats())}),
                         "Create a delegate: an identity that acts only on grants you mint for it.");
  cmd->long_help = R"(Create a delegate: an identity that acts only on grants you mint for it.

A delegate holds no role bindings and cannot be assumed directly. Its only use
is the delegated exchange of a grant its subject mints with
"zolva auth token --delegate=NAME": the resulting token has the delegate as
its subject, records you as the actor, and carries at most the grant's
capabilities within the delegate's organization.

It pins your identity as its subject (or --subject, which requires permission
to create identities), this environment's issuer, and a randomly generated
delegation audience that grants for it are minted for.

Grants are stateless, so there is no per-grant list or revoke. Deleting the
delegate stops every future exchange; grants already minted for it expire
within 60 minutes.)";
  cmd->example = R"(  # Create a delegate in an organization, then mint a grant for it.
  zolva iam identities create delegate my-delegate --parent=my-org
  zolva auth token --delegate=my-delegate --role=viewer --scope=ORGANIZATION_ID

  # As an administrator, create a delegate for another user.
  zolva iam identities create delegate their-delegate --parent=my-org --subject=IDENTITY_ID)";
  // The final false makes prepare return once the location is known, with an empty role list, so
  // the binding loop in Create has nothing to do.
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    return prepare(*impl, c, args, *o, kDelegateLocationPrompt, false);
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    // Worked on as a local copy, so the options keep what was given on the command line. A given
    // subject is used as it is; only an empty one leads to the CallerSubject lookup.
    std::string subject = o->Subject;
    if (subject.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(subject, tokens::CallerSubject(ctx, *impl->in));
    }
    // The name was put into the options by prepare during pre_run, which is why this callback
    // leaves its arguments unnamed.
    ZOLVA_ASSIGN_OR_RETURN(Identity identity,
                           tokens::NewDelegate(o->Humanize.Name, o->Humanize.Description, impl->in->Issuer, subject));
    // The same sequence as confirmAndCreate, written out because the question is a different one.
    impl->in->SetAssumeYes(o->Interactive.AssumeYes);
    ZOLVA_RETURN_IF_ERROR(confirmChange(
        *impl->in, fmt::format("Creating new delegate {} for subject {} in location {}.", cleanText(identity.Name),
                               cleanText(subject), cleanText(impl->parent->Name))));
    return impl->Create(ctx, &identity);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

// The command does work of its own and also carries sub-commands: `create my-identity` builds from
// flags or a file, while github, gitlab, aws and delegate lead to their own forms with their own
// option sets.
std::unique_ptr<cli::Command> IdentitiesCreate(const std::shared_ptr<identitiesImpl>& impl) {
  auto o = std::make_shared<options::CreateIdentityOptions>();
  auto cmd =
      formCommand(reserved::Create.Use({"NAME", options::CreateIdentityOptions::Use(), outputFragment(formats())}),
                  "Create a new identity.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->example = R"EX(  # Create a static identity; the keys expire after the default 30 days.
  zolva iam identities create my-identity --identity-issuer=https://issuer.example.com --issuer-keys="$(cat jwks.json)" --subject=my-subject

  # Create a claim match identity with a literal issuer and subject.
  zolva iam identities create my-identity --identity-issuer=https://issuer.example.com --subject=my-subject

  # Create a claim match identity with an issuer pattern and a subject pattern.
  zolva iam identities create my-identity --identity-issuer-pattern='https://.*\.example\.com' --subject-pattern='^\d{4}$'

  # Create an identity from a JSON file and bind it to the role viewer.
  zolva iam identities create my-identity -f identity.json --role=viewer)EX";
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    return prepare(*impl, c, args, *o, kLocationPrompt, true);
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // A file-defined identity keeps the file's name and description.
    auto built =
        c.Flags().Changed("filename") ? options::identityFromFile(o->Filename) : options::identityFromOptions(o.get());
    // One check serves both sources, and it comes before the question, so the user is not asked to
    // confirm an identity that could not be built.
    if (!built.ok()) return built.error();
    return confirmAndCreate(*impl, c.GetContext(), *built, o->Interactive.AssumeYes);
  };
  o->AddFlags(*cmd);
  cmd->AddCommand(github(impl));
  cmd->AddCommand(gitlab(impl));
  // Gets no run callback, only the two sub-commands below it.
  auto aws = std::make_unique<cli::Command>("aws", "Create a new identity for an AWS IAM resource.");
  aws->AddCommand(awsRole(impl));
  aws->AddCommand(awsUser(impl));
  cmd->AddCommand(std::move(aws));
  cmd->AddCommand(delegate(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
