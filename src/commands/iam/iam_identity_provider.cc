// zolva iam identity-providers: create, list, describe, update and delete
// the OIDC identity providers of an organization or folder; the family also
// holds the SCIM and group-mapping sub-trees.
#include "commands/iam/iam_identity_provider.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/iam/iam.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_role.h"
#include "cmdkit/reference_shown.h"
#include "commands/options/identity_providers.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/identity_provider_picker.h"
#include "cmdkit/role_picker.h"
#include "frame/json_value_nlohmann.h"
#include "base/sanitize.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;
using facade::IdentityProvider;

// Gives a sub-command a clean start. The cached client was built from the clients of the previous
// `in`, so it has to go when `in` is replaced; Providers() then makes a new one. `parent` has to
// go as well, because list takes an unset parent to mean "no location filter" and a leftover one
// would narrow its result.
Status identityProviderImpl::PreRun(cli::Command& cmd) {
  in = std::make_unique<Interactive>(
      NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
  parent.reset();
  providers_.reset();
  return OkStatus();
}

// Builds the client on first use and keeps it until the next PreRun. It needs `in`, so PreRun must
// have run. The reference points into the cached object: don't hold on to it across a PreRun.
facade::IdentityProvidersClient& identityProviderImpl::Providers() {
  if (!providers_) providers_ = facade::FacadeIdentityProviders(in->Clients);
  return *providers_;
}

Error formatNotImplemented(const std::string& format) {
  return Errorf("format option {} is not implemented", gotext::Quote(format));
}

namespace {

using table::SanitizeCell;

std::string configurationToString(const IdentityProvider& p) {
  if (!p.OIDC) return "";
  const facade::OIDCConfig& o = *p.OIDC;
  // A single element with a line break inside, so these two lines appear even when their values
  // are empty.
  std::vector<std::string> lines{
      fmt::format("Issuer: {}\nClient ID: {}", SanitizeCell(o.Issuer), SanitizeCell(o.ClientID))};
  if (!o.AdditionalScopes.empty()) {
    lines.push_back("Additional Scopes: " + SanitizeCell(gotext::Join(o.AdditionalScopes, ", ")));
  }
  if (!o.GroupsClaim.empty()) lines.push_back("Groups Claim: " + SanitizeCell(o.GroupsClaim));
  if (!o.CorrelationRule.empty()) lines.push_back("Correlation Rule: " + SanitizeCell(o.CorrelationRule));
  if (o.PKCEEnabled) lines.push_back("PKCE Enabled");
  if (!o.TokenEndpointAuthMethod.empty()) lines.push_back("Token Endpoint Auth Method: " + o.TokenEndpointAuthMethod);
  return gotext::Join(lines, "\n");
}

// The name of the provider's default role ("" without one).
Result<std::string> roleName(const Context& ctx, Interactive& in, const IdentityProvider& p) {
  // No role means an empty name and no lookup, which keeps "none set" apart from "could not be
  // read": the latter comes back as an error.
  if (p.DefaultRole.empty()) return std::string();
  ZOLVA_ASSIGN_OR_RETURN(facade::Role role, in.Role().Validate(ctx, p.DefaultRole));
  return role.Name;
}

// The default role as a listing shows it (ReferenceShown).
Result<std::string> roleShown(const Context& ctx, Interactive& in, const IdentityProvider& p) {
  // Hands over the whole Result, error included, along with the raw role id, so a failed lookup
  // can still be turned into text for the cell.
  return ReferenceShown(ctx, roleName(ctx, in, p), p.DefaultRole, "role");
}

// The cells must stay in the order of providerHeader. "OIDC" is a fixed word here, so a provider
// without an OIDC block still shows that type, next to an empty configuration cell.
table::Row providerRow(const IdentityProvider& p, const std::string& role) {
  return {SanitizeCell(p.ID), SanitizeCell(p.Name), SanitizeCell(p.Description), SanitizeCell(role), "OIDC",
          configurationToString(p)};
}

std::vector<std::string> providerHeader() { return {"Id", "Name", "Description", "Default Role", "Type", "Configuration"}; }

// One created or updated provider by output format.
Status outputSingle(const Context& ctx, Interactive& in, const std::optional<IdentityProvider>& p) {
  // No record means nothing to print, and that counts as success.
  if (!p) return OkStatus();
  const std::string& format = in.OutputFormat;
  // The id and JSON forms return before the role lookup; only the table pays for that extra call.
  if (format == "id") {
    in.Println(p->ID);
    return OkStatus();
  }
  if (format == "json") return in.PrintJSON(RecordJSON(*p));
  // An empty format counts as the table.
  if (!format.empty() && format != "table") return formatNotImplemented(format);
  // The provider is made or changed already: a role that cannot be read does not hide it.
  ZOLVA_ASSIGN_OR_RETURN(std::string role, roleShown(ctx, in, *p));
  auto t = table::CreateStandardTable(providerHeader(), in.Out);
  t->Append(providerRow(*p, role));
  t->Render();
  return OkStatus();
}

// Reads one provider through the list call, filtered by ID. describe and update call it with an ID
// the picker has already resolved, so a name must not be passed here. The filter is expected to
// match one record at most, and the first one found is returned.
Result<IdentityProvider> fetch(const Context& ctx, identityProviderImpl& impl, const std::string& id) {
  facade::IdentityProviderListOptions byID;
  byID.ID = id;
  auto found = impl.Providers().ListIdentityProviders(ctx, &byID);
  if (!found.ok()) return zolverr::Proto(found.error());
  // The list call succeeds with an empty result when nothing matches, so "not found" has to be
  // made into an error here; otherwise front() would be called on an empty list. There is no
  // underlying error to wrap, hence the empty Error().
  if (found->empty()) {
    return zolverr::New(Error(), zolverr::kCodeInvalidArgument,
                        fmt::format("identity provider {} not found", gotext::Quote(id)));
  }
  return found->front();
}

// The work is split over two callbacks that share `o` and impl->parent: pre_run completes and
// checks the options and resolves names to records, run builds the request from the result and
// sends it.
std::unique_ptr<cli::Command> create(const std::shared_ptr<identityProviderImpl>& impl) {
  auto o = std::make_shared<options::CreateIdentityProviderOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"--parent ORGANIZATION_NAME | ORGANIZATION_ID", "[--name=NAME]",
                            "[--description=DESCRIPTION]",
                            "--oidc-issuer=ISSUER --oidc-client-id=CLIENT_ID {--oidc-client-secret=CLIENT_SECRET | "
                            "--oidc-pkce-enabled} [--oidc-additional-scopes=SCOPE,...]",
                            "--default-role=ROLE", outputFragment({"id", "json", "table"})}),
      "Create an identity provider");
  // Refused before the provider is created, not after.
  output::RefuseOtherFormats(*cmd, {"id", "json", "table"});
  cmd->aliases = reserved::Create.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = indent(R"(
    # Create a confidential identity provider, reading its client secret from standard input
    zolva iam identity-providers create --parent=my-org --name=my-idp --oidc-issuer=https://idp.example.com --oidc-client-id=client --oidc-client-secret=- --default-role=viewer < secret.txt

    # Create a public identity provider that uses PKCE instead of a client secret
    zolva iam identity-providers create --parent=my-org --name=my-idp --oidc-issuer=https://idp.example.com --oidc-client-id=client --oidc-pkce-enabled --default-role=viewer)");
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // Complete comes first so that Validate sees the finished values. It is handed the input
    // stream, which a client secret given as "-" is read from.
    ZOLVA_RETURN_IF_ERROR(o->Complete(c, *impl->in->In));
    ZOLVA_RETURN_IF_ERROR(o->Validate());
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(impl->parent, impl->in->Group().ValidateOrSelect(
                                             ctx, "Select a location to create identity provider under",
                                             o->Group.Parent));
    ZOLVA_ASSIGN_OR_RETURN(facade::Role role,
                           impl->in->Role().ValidateOrSelect(
                               ctx, "Select a default role to grant users registering with this identity provider.",
                               o->DefaultRole));
    // From here on the option holds the role's ID and no longer what the user typed or picked; run
    // sends it on unchanged.
    o->DefaultRole = role.ID;
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // These tests guard what pre_run should have filled in. They come before the request is built,
    // so a missing location is reported as an error instead of being dereferenced.
    if (!impl->parent) return NewError("location required for creating an identity provider");
    if (o->DefaultRole.empty()) return NewError("must define a default role when creating an identity provider");
    // Compared in upper case, so "oidc" and "OIDC" both pass. Only the OIDC block is filled below,
    // which is why another type must stop here.
    if (gotext::ToUpper(o->ConfigurationType) != "OIDC") {
      return Errorf("configuration type {} not supported", gotext::Quote(o->ConfigurationType));
    }
    // Filled by position: location ID, name, description, role ID, then an empty OIDC block. That
    // block has to be passed in, because the next statement dereferences req.OIDC to fill it field
    // by field.
    facade::CreateIdentityProviderRequest req{impl->parent->ID, o->Name, o->Description, o->DefaultRole,
                                              facade::OIDCConfig{}};
    facade::OIDCConfig& oidc = *req.OIDC;
    oidc.Issuer = o->OIDCIssuer;
    oidc.ClientID = o->OIDCClientID;
    oidc.ClientSecret = o->OIDCClientSecret;
    oidc.AdditionalScopes = o->OIDCAdditionalScopes;
    oidc.GroupsClaim = o->OIDCGroupsClaim;
    oidc.CorrelationRule = o->OIDCCorrelationRule;
    oidc.PKCEEnabled = o->OIDCPKCEEnabled;
    oidc.TokenEndpointAuthMethod = o->OIDCTokenEndpointAuthMethod;
    auto created = impl->Providers().CreateIdentityProvider(c.GetContext(), &req);
    if (!created.ok()) return zolverr::Proto(created.error());
    return outputSingle(c.GetContext(), *impl->in, *created);
  };
  o->AddFlags(*cmd);
  return cmd;
}

// Unlike create, this command works without a location: the group option is optional and may also
// name a folder.
std::unique_ptr<cli::Command> list(const std::shared_ptr<identityProviderImpl>& impl) {
  struct Opts {
    options::GroupOption group{.IncludeFolders = true, .Optional = true};
    bool recursive = true;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({o->group.Use(), "[--recursive]", outputFragment({"json", "table", "tree"})}),
      "List identity providers.");
  output::RefuseOtherFormats(*cmd, {"json", "table"});
  cmd->aliases = reserved::List.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = indent(R"(
    # List identity providers
    zolva iam identity-providers list

    # List the identity providers of an organization and its folders
    zolva iam identity-providers list --parent=my-org

    # List only the organization's own identity providers
    zolva iam identity-providers list --parent=my-org --recursive=false)");
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    // Runs before Parent is read. If Parent is empty after it, impl->parent stays unset as PreRun
    // left it, no picker is shown, and run lists without a location filter.
    o->group.Complete(c);
    if (o->group.Parent.empty()) return OkStatus();
    ZOLVA_ASSIGN_OR_RETURN(impl->parent, impl->in->Group().Validate(c.GetContext(), o->group.Parent));
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    facade::IdentityProviderListOptions opts;
    if (impl->parent) {
      // The conditional chooses which field is assigned: for a parent with ID P, the default sets
      // DescendantsOf to P, while --recursive=false sets ChildrenOf to P. The other field stays
      // untouched. Without a parent there is no filter at all and the recursive flag has no
      // effect.
      opts.UIDP = facade::UIDPFilter{};
      (o->recursive ? opts.UIDP->DescendantsOf : opts.UIDP->ChildrenOf) = impl->parent->ID;
    }
    auto providers = impl->Providers().ListIdentityProviders(ctx, &opts);
    if (!providers.ok()) return zolverr::Proto(providers.error());
    const std::string& format = in.OutputFormat;
    if (format == "json") {
      // The records sit under an "items" key, so the document is an object even when there are no
      // providers.
      JSONValue doc = JSONValue::Object({{"items", RecordsJSON(*providers)}});
      return in.PrintJSON(doc);
    }
    if (!format.empty() && format != "table") return formatNotImplemented(format);
    // One lookup a role; a role that cannot be read shows as its id and why.
    std::map<std::string, std::string> roles;
    // Fills the map before a row is built. Four providers with the roles A, A, none and B lead to
    // two lookups: the second A is already in the map, and the empty role is skipped.
    for (const IdentityProvider& p : *providers) {
      if (p.DefaultRole.empty() || roles.count(p.DefaultRole)) continue;
      ZOLVA_ASSIGN_OR_RETURN(roles[p.DefaultRole], roleShown(ctx, in, p));
    }
    auto t = table::CreateStandardTable(providerHeader(), in.Out, {[](table::Config& cfg) { cfg.outerBorder = true; }});
    // The loop above has stored an entry for every role that is not empty. For a provider without
    // one, operator[] adds and returns an empty string, so its role cell is blank.
    for (const IdentityProvider& p : *providers) t->Append(providerRow(p, roles[p.DefaultRole]));
    t->Render();
    return OkStatus();
  };
  o->group.AddFlags(*cmd, "List identity providers from this location.");
  // The default given here must match the initial value in Opts, as both say what happens when the
  // flag is absent.
  cmd->LocalFlags().BoolVar(&o->recursive, "recursive", "", true,
                            "List identity providers from the parent location and all nested locations. Set to false "
                            "to list only the parent location.");
  return cmd;
}

// Works on a copy whose offset is set to zero, so times print in UTC whatever offset they came
// with.
std::string rfc3339(const Time& t) {
  Time utc = t;
  utc.offset_seconds = 0;
  return FormatRFC3339(utc);
}

// A two-column table with no header, since the labels stand in the first column. A provider with
// an OIDC block but no description, role or SCIM status gives five rows: Id, Name, Type,
// Configuration and SCIM.
Status describeTable(Interactive& in, const IdentityProvider& p, const std::string& role) {
  auto t = table::CreateStandardTable({}, in.Out);
  // Drops a row whose value is empty unless `always` is set. Rows marked that way can be counted
  // on by a reader of the output, such as Name, which shows up blank when there is none.
  auto row = [&](const char* label, const std::string& value, bool always = false) {
    if (always || !value.empty()) t->Append({label, value});
  };
  row("Id", SanitizeCell(p.ID), true);
  row("Name", SanitizeCell(p.Name), true);
  row("Description", SanitizeCell(p.Description));
  row("Default Role", SanitizeCell(role));
  row("Type", "OIDC", true);
  row("Configuration", configurationToString(p));
  // Keep the missing status apart from a disabled one: the command's help promises three different
  // words for the three states, and merging this branch with Enabled == false would report an
  // unknown state as "disabled".
  if (!p.Scim) {
    row("SCIM", "not reported", true);
  } else {
    const facade::ScimStatus& s = *p.Scim;
    row("SCIM", s.Enabled ? "enabled" : "disabled", true);
    row("SCIM Credential", s.CredentialState);
    row("SCIM Endpoint", SanitizeCell(s.EndpointURL));
    // Both expiry times are optional and may be dereferenced only when set; an unset one gives no
    // row.
    if (s.TokenExpireTime) row("SCIM Token Expires", rfc3339(*s.TokenExpireTime));
    if (s.PreviousTokenExpireTime) row("SCIM Previous Token Expires", rfc3339(*s.PreviousTokenExpireTime));
  }
  t->Render();
  return OkStatus();
}

std::unique_ptr<cli::Command> describe(const std::shared_ptr<identityProviderImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>(
      reserved::Describe.Use({"[IDENTITY_PROVIDER_NAME | IDENTITY_PROVIDER_ID]", outputFragment({"json", "table"})}),
      "Describe an identity provider.");
  output::RefuseOtherFormats(*cmd, {"json", "table"}, output::kNotSupported);
  cmd->aliases = reserved::Describe.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "Describe an identity provider: its OIDC configuration and its SCIM provisioning status.\n\n"
      "The SCIM row reads \"enabled\", \"disabled\" or \"not reported\". \"not reported\" means the API returned no "
      "SCIM status, which is not the same as disabled. When SCIM is reported, the credential state (live, "
      "not_issued, expired, revoked or rotating), the SCIM endpoint URL and the token expiry are shown too, so an "
      "enabled but expired or tokenless provider does not pass for a healthy one.\n\n"
      "In JSON the three states are {\"scim\":{\"enabled\":true}}, {\"scim\":{\"enabled\":false}} and no \"scim\" "
      "key. A missing key means \"not reported\", not \"disabled\": treat it as unknown (with jq, \".scim == null\" "
      "is unknown and \".scim.enabled\" is the boolean when present).\n\n"
      "See `zolva iam identity-providers scim --help` for SCIM provisioning.";
  cmd->example = indent(R"(
    # Describe an identity provider by name
    zolva iam identity-providers describe my-idp

    # Describe an identity provider by ID
    zolva iam identity-providers describe 4a1c0e7d9b3f5a2c8e6d0b4f7a9c1e3d5b7f9a0c/0a1b2c3d4e5f6a7b

    # Emit JSON for scripting (the scim key is omitted when SCIM status is not reported)
    zolva iam identity-providers describe my-idp -o json)");
  cmd->args = argrules::MaximumNArgs(1);
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    // The argument is optional. Without it an empty string is passed and the choice is left to the
    // picker.
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvider chosen,
                           in.IdentityProvider().ValidateOrSelect(ctx, "Select an identity provider to describe.",
                                                                  args.empty() ? "" : args[0]));
    // Only the ID of the picked record is used. What gets printed comes from this second read, so
    // the output does not depend on how complete the picker's record is.
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvider p, fetch(ctx, *impl, chosen.ID));
    const std::string& format = in.OutputFormat;
    if (format == "json") return in.PrintJSON(RecordJSON(p));
    if (!format.empty() && format != "table") {
      return Errorf("format option {} is not supported", gotext::Quote(format));
    }
    // Reached for the table only. roleShown is used instead of roleName so that an unreadable role
    // does not keep the provider from being described.
    ZOLVA_ASSIGN_OR_RETURN(std::string role, roleShown(ctx, in, p));
    return describeTable(in, p, role);
  };
  return cmd;
}

// Called remove because delete is a keyword in C++; the command word still comes from
// reserved::Delete.
std::unique_ptr<cli::Command> remove(const std::shared_ptr<identityProviderImpl>& impl) {
  struct Opts {
    options::InteractiveOptions interactive;
    // Set by pre_run and read by run, so the provider named in the question is the one that gets
    // deleted.
    IdentityProvider provider;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"IDENTITY_PROVIDER_ID|IDENTITY_PROVIDER_NAME", options::InteractiveOptions::Use(),
                            outputFragment({"id"})}),
      "Delete an identity provider.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = indent(R"(
    # Delete an identity provider by ID
    zolva iam identity-providers delete 4a1c0e7d9b3f5a2c8e6d0b4f7a9c1e3d5b7f9a0c/0a1b2c3d4e5f6a7b

    # Delete an identity provider by name
    zolva iam identity-providers delete my-idp)");
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    // Uses Validate and not ValidateOrSelect: a deletion needs its target on the command line, and
    // an unknown one fails before the question is asked. args[0] exists because of ExactArgs(1).
    ZOLVA_ASSIGN_OR_RETURN(o->provider, impl->in->IdentityProvider().Validate(c.GetContext(), args[0]));
    // Has to be set before run reaches confirmChange, which works from the same Interactive.
    impl->in->SetAssumeYes(o->interactive.AssumeYes);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    Interactive& in = *impl->in;
    const IdentityProvider& p = o->provider;
    // Name and ID are both shown, as the user may have typed either. Line breaks are stripped from
    // the name so that it cannot spread the question over several lines. If confirmChange returns
    // an error, the delete call is not reached.
    ZOLVA_RETURN_IF_ERROR(confirmChange(
        in, fmt::format("You are about to delete identity provider {} ({}).",
                        gotext::Quote(style::SanitizeStripNewlines(p.Name)), p.ID)));
    Status deleted = impl->Providers().DeleteIdentityProvider(c.GetContext(), p.ID);
    if (!deleted.ok()) return zolverr::Proto(deleted.error());
    // With the id format the bare ID is printed, which a script can use directly; any other format
    // gets the sentence.
    if (in.OutputFormat == "id") {
      in.Println(p.ID);
    } else {
      in.Infof("Identity provider {} deleted.\n", gotext::Quote(p.ID));
    }
    return OkStatus();
  };
  o->interactive.AddFlags(*cmd);
  return cmd;
}

// The fetched record with the flags applied, and the mask of what changed.
Status applyUpdate(const options::UpdateIdentityProviderOptions& o, IdentityProvider& p,
                   std::vector<std::string>& mask) {
  // Changes `p` in place and adds one mask path per field given. Name, issuer, client ID and
  // client secret count as given when not empty, so they cannot be cleared. The other fields have
  // a Has flag, so an empty or false value can be sent. With the name new-name, HasDescription
  // true and an empty description, `p` gets both values and the mask is name, description.
  if (!o.Name.empty()) {
    p.Name = o.Name;
    mask.push_back("name");
  }
  if (o.HasDescription) {
    p.Description = o.Description;
    mask.push_back("description");
  }
  if (o.HasDefaultRole) {
    p.DefaultRole = o.DefaultRole;
    mask.push_back("default_role");
  }
  // Comes before the OIDC fields because they are written through this block. It also means that a
  // provider without one cannot even be renamed. `p` and `mask` may already be changed when this
  // error is returned, so the caller has to discard them, as update does by returning.
  if (!p.OIDC) {
    return zolverr::New(Error(), zolverr::kCodeInvalidArgument, "identity provider configuration type not supported");
  }
  facade::OIDCConfig& oidc = *p.OIDC;
  // Handles the string fields. Whether a value was given is decided by the caller, since some
  // fields go by "not empty" and others by their Has flag.
  auto set = [&mask](std::string& field, const std::string& value, bool given, const char* path) {
    if (!given) return;
    field = value;
    mask.push_back(path);
  };
  set(oidc.Issuer, o.OIDCIssuer, !o.OIDCIssuer.empty(), "oidc.issuer");
  set(oidc.ClientID, o.OIDCClientID, !o.OIDCClientID.empty(), "oidc.client_id");
  set(oidc.ClientSecret, o.OIDCClientSecret, !o.OIDCClientSecret.empty(), "oidc.client_secret");
  // Written out because `set` takes strings only. The list given replaces the old one: with email
  // stored and groups given, groups alone remains.
  if (o.HasOIDCAdditionalScopes) {
    oidc.AdditionalScopes = o.OIDCAdditionalScopes;
    mask.push_back("oidc.additional_scopes");
  }
  set(oidc.GroupsClaim, o.OIDCGroupsClaim, o.HasOIDCGroupsClaim, "oidc.groups_claim");
  // Needs its Has flag, as false is a real value here: it turns PKCE off, and without the flag it
  // would look the same as "not given".
  if (o.HasOIDCPKCEEnabled) {
    oidc.PKCEEnabled = o.OIDCPKCEEnabled;
    mask.push_back("oidc.pkce_enabled");
  }
  set(oidc.TokenEndpointAuthMethod, o.OIDCTokenEndpointAuthMethod, o.HasOIDCTokenEndpointAuthMethod,
      "oidc.token_endpoint_auth_method");
  // Tested last, once all fields have had their chance to add a path. The mask must come in empty
  // for this to work, or an update without flags would go through.
  if (mask.empty()) {
    return zolverr::New(Error(), zolverr::kCodeInvalidArgument,
                        "no fields to update; specify at least one flag (e.g. --description)");
  }
  return OkStatus();
}

std::unique_ptr<cli::Command> update(const std::shared_ptr<identityProviderImpl>& impl) {
  struct Opts {
    options::UpdateIdentityProviderOptions flags;
    // The provider's ID as resolved by pre_run, so that run does not have to deal with a name.
    std::string id;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Update.Use({"IDENTITY_PROVIDER_ID", "[--name=NAME]", "[--description=DESCRIPTION]",
                            "[--oidc-issuer=ISSUER]", "[--oidc-client-id=CLIENTID]",
                            "[--oidc-client-secret=CLIENTSECRET]", "[--oidc-additional-scopes=SCOPE,...]",
                            "[--oidc-pkce-enabled]", "[--default-role=ROLE]", outputFragment({"id", "json", "table"})}),
      "Update an identity provider");
  output::RefuseOtherFormats(*cmd, {"id", "json", "table"});
  cmd->disable_flags_in_use_line = true;
  cmd->example = indent(R"(
    # Rename an identity provider and change its description
    zolva iam identity-providers update 4a1c0e7d9b3f5a2c8e6d0b4f7a9c1e3d5b7f9a0c/0a1b2c3d4e5f6a7b --name=new-name --description=new-description

    # Change the role granted on first login
    zolva iam identity-providers update my-idp --default-role=viewer)");
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    options::UpdateIdentityProviderOptions& f = o->flags;
    ZOLVA_RETURN_IF_ERROR(f.Complete(c, *impl->in->In));
    ZOLVA_RETURN_IF_ERROR(f.Validate());
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvider p, impl->in->IdentityProvider().Validate(ctx, args[0]));
    // The rest of the record is dropped; run reads it again just before changing it.
    o->id = p.ID;
    // An empty role is not looked up here. It may mean that no role was given, or that one was
    // given as an empty string, and run tells the two apart by HasDefaultRole.
    if (!f.DefaultRole.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(facade::Role role, impl->in->Role().Validate(ctx, f.DefaultRole));
      f.DefaultRole = role.ID;
    }
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    // Refused before the record is read, so nothing is fetched for an update that cannot go ahead.
    // When HasDefaultRole is false, the stored role stays as it is.
    if (o->flags.HasDefaultRole && o->flags.DefaultRole.empty()) {
      return NewError("default role cannot be updated to an empty string");
    }
    // Read, change, write: the record sent back holds the current values with the flags laid over
    // them, and the mask says which fields were changed. A field changed in applyUpdate without
    // adding its path would not be announced in that mask.
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvider p, fetch(ctx, *impl, o->id));
    std::vector<std::string> mask;
    ZOLVA_RETURN_IF_ERROR(applyUpdate(o->flags, p, mask));
    auto updated = impl->Providers().UpdateIdentityProvider(ctx, &p, mask);
    if (!updated.ok()) return zolverr::Proto(updated.error());
    return outputSingle(ctx, *impl->in, *updated);
  };
  o->flags.AddFlags(*cmd);
  return cmd;
}

}  // namespace

// One impl serves the five commands below and the two sub-trees. The callbacks hold it by
// shared_ptr, so it lives as long as the command tree does, and state left in it by one command is
// visible to the next until PreRun resets it.
std::unique_ptr<cli::Command> IAMIdentityProvider() {
  auto impl = std::make_shared<identityProviderImpl>();
  auto cmd = GroupNode(reserved::IdentityProviders, "customer managed identity provider management");
  // Has to come before the callbacks of the sub-commands: they dereference impl->in, which is
  // created in PreRun.
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) { return impl->PreRun(c); };
  cmd->AddCommand(create(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(describe(impl));
  cmd->AddCommand(remove(impl));
  cmd->AddCommand(update(impl));
  cmd->AddCommand(IdentityProviderScim(impl));
  cmd->AddCommand(IdentityProviderGroupMappings(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
