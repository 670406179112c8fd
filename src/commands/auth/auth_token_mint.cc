/*
 * Turns the parsed flags of `auth token` into a token request. A narrowed token is a plain
 * hand-over of the two lists, while a grant first goes through a GrantResolver, whose lookups are
 * callbacks over the interactive pickers, and the resulting spec is then checked and minted.
 */
#include "commands/auth/auth_token_mint.h"

#include "base/gotext.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/role_picker.h"
#include "platform/facade/facade.h"
#include "signin/tokens/grant_mint.h"
#include "signin/tokens/grant_resolver.h"
#include "signin/tokens/narrowed.h"
#include "signin/tokens/token_claims.h"

namespace zolva::commands::authfamily {

namespace {

// Roles by identifier or exact name, through the role picker (a name
// several roles share is picked from a list on a terminal).
tokens::RoleResolver roleResolver(Impl& impl) {
  // The returned callback outlives this function and may be copied; the shared_ptr makes the
  // copies use one picker.
  std::shared_ptr<interactive::Role> picker = interactive::NewRoleForImpl(impl);
  return [picker](const Context& ctx, const std::string& value) -> Result<tokens::GrantRole> {
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Role role, picker->Validate(ctx, value));
    return tokens::GrantRole{role.ID, role.Name, role.Capabilities};
  };
}

// Groups by identifier, path or name, through the organization and folder
// picker (an ambiguous name is picked from a tree on a terminal).
tokens::GroupResolver groupResolver(Impl& impl) {
  auto picker = interactive::NewGroupForImpl(impl);
  return [picker](const Context& ctx, const std::string& value) -> Result<std::string> {
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group group, picker->Validate(ctx, value));
    return group.ID;
  };
}

}  // namespace

Result<std::string> DownscopedToken(const Context& ctx, Impl& impl, const std::vector<std::string>& caps,
                                    const std::vector<std::string>& scopes) {
  return tokens::downscopedToken(ctx, impl, nullptr, caps, scopes);
}

Result<std::string> MintGrant(const Context& ctx, Impl& impl, const tokens::GrantFlags& flags) {
  tokens::GrantResolver resolver;
  resolver.issuer = impl.Issuer;
  resolver.flags = flags;
  if (!flags.delegate.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(resolver.subject, tokens::CallerSubject(ctx, impl));
  }
  // Declared outside the block because the resolver gets only a raw pointer to it, which has to
  // stay valid until resolve() returns.
  std::unique_ptr<platform::facade::IdentitiesClient> identities;
  if (flags.needsClients()) {
    // Has to come first: the next line dereferences impl.Clients.
    ZOLVA_RETURN_IF_ERROR(impl.LoadZolvaneClients(ctx));
    identities = platform::facade::IdentitiesOf(*impl.Clients);
    resolver.identities = identities.get();
    resolver.roles = roleResolver(impl);
    resolver.groups = groupResolver(impl);
  }
  ZOLVA_ASSIGN_OR_RETURN(tokens::GrantSpec spec, resolver.resolve(ctx));
  if (!spec.skipped.empty())
    impl.Warnf("Leaving deprecated capabilities out of the grant: {}\n", gotext::Join(spec.skipped, ", "));
  // Flags that passed pre_run can still end here, for example with a role whose capabilities were
  // all skipped as deprecated.
  if (spec.caps.empty())
    return NewError("the grant carries no capabilities: name at least one with --role or --capabilities");
  // The flags were checked as typed; this checks what they resolved to, including capabilities
  // that came from roles.
  ZOLVA_RETURN_IF_ERROR(tokens::ValidateDownscopeFlags(spec.caps, spec.scopes));
  tokens::WarnExcessGrant(impl, spec);
  return tokens::grantToken(ctx, impl, nullptr, spec.audience, spec.caps, spec.scopes);
}

}  // namespace zolva::commands::authfamily
