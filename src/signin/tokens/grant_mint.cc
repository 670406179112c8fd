/*
 * Reads the caller's own token around the minting of a grant. One step takes the subject from it
 * and fails when there is none; the other compares its capabilities with the requested ones and at
 * most prints a notice.
 */
#include "signin/tokens/grant_mint.h"

#include "base/gotext.h"
#include "frame/impl.h"
#include "primitives/auth/token.h"
#include "signin/tokens/delegates.h"
#include "signin/tokens/token_claims.h"

namespace zolva::tokens {

Result<std::string> CallerSubject(const Context& ctx, Impl& impl) {
  ZOLVA_ASSIGN_OR_RETURN(std::string tok, impl.GetToken(ctx));
  auto claims = DecodeTokenClaims(tok);
  if (!claims.ok()) return Wrap(claims.error(), "reading your identity from the token");
  if (claims->Subject.empty()) return NewError("your token carries no subject; pass --subject");
  return claims->Subject;
}

// Loads the stored token and does not fetch one. It returns nothing, so no outcome here can stop
// the mint.
void WarnExcessGrant(const Impl& impl, const GrantSpec& spec) {
  auto tok = token::Load(impl.tokenKind, impl.Audience);
  if (!tok.ok()) return;
  auto claims = DecodeTokenClaims(*tok);
  if (!claims.ok()) return;
  for (const auto& [scope, names] : ExcessCapabilities(claims->Capabilities, spec.caps, spec.scopes)) {
    impl.Infof(
        "The grant asks for capabilities at {} that your current token does not hold: {}. A grant cannot carry more "
        "than you hold, so minting may fail or the grant may carry less.\n",
        scope, gotext::Join(names, ", "));
  }
}

}  // namespace zolva::tokens
