/*
 * Resolves an identity from typed text or from a selector, working on the full listing fetched
 * anew for each request. Typed text is matched locally against ids and names; a shared name is
 * passed on to the same selection path that serves an empty value. A well-formed identifier that
 * matches nothing yields a placeholder record, which IsUnlisted recognizes later. The picker
 * reaches the facade through an adapter that shares ownership of the clients, so it stays usable
 * if the Impl later lets go of them.
 */
#include "cmdkit/identity_picker.h"

#include "base/gotext.h"
#include "frame/impl.h"
#include "frame/interactive.h"
#include "cmdkit/picker_common.h"
#include "platform/facade/facade.h"
#include "primitives/uidp/uidp.h"

namespace zolva::interactive {

namespace facade = platform::facade;

namespace {

// The two placeholders in the second text stand for the name and the id, in that order.
constexpr PickerTexts kIdentityTexts{"no identities to select from", "One identity available, selecting {} (id: {})\n\n",
                                     "Identity", "Identity"};

class interactiveIdentity final : public Identity {
 public:
  interactiveIdentity(std::shared_ptr<facade::IdentitiesClient> client, std::istream& in, printable::Writer out)
      : client_(std::move(client)), in_(in), out_(out) {}

  Result<facade::Identity> Select(const Context& ctx, std::string_view prompt) override {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Identity> identities, listAll(ctx));
    return SelectFrom(identities, prompt);
  }

  Result<facade::Identity> SelectFrom(const std::vector<facade::Identity>& identities,
                                      std::string_view prompt) override {
    // The selector is handed over as a callable, so its list is drawn only if selectFromRecords
    // decides to ask. The captures are references and are valid only during this call.
    return selectFromRecords(identities, kIdentityTexts, out_,
                             [&] { return SelectIdentity(identities, prompt, in_, out_); });
  }

  // An exact id match outranks names wherever it stands in the listing: with a first record named
  // X and a later one whose ID is X, the later one is returned. This is why names are only
  // collected during the loop and judged after it.
  Result<facade::Identity> Validate(const Context& ctx, std::string_view value) override {
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Identity> identities, listAll(ctx));
    std::vector<facade::Identity> named;
    for (const facade::Identity& identity : identities) {
      if (identity.ID == value) return identity;
      if (identity.Name == value) named.push_back(identity);
    }
    if (named.size() == 1) return named.front();
    if (named.size() > 1) {
      return SelectFrom(named, fmt::format("Found {} matching identities with the name {}, which one?", named.size(),
                                           gotext::Quote(value)));
    }
    // Tested after the names, so an identity whose name happens to have the form of an identifier
    // is still found. Only ID and Name are filled in; callers must check IsUnlisted before relying
    // on any other field.
    if (uidp::Valid(value)) {
      facade::Identity unlisted;
      unlisted.ID = std::string(value);
      unlisted.Name = kUnlistedIdentityName;
      return unlisted;
    }
    return zolverr::New(Error(), zolverr::kCodeNotFound, fmt::format("no identity found for {}", gotext::Quote(value)));
  }

  Result<facade::Identity> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                            std::string_view value) override {
    if (!value.empty()) return Validate(ctx, value);
    Result<facade::Identity> selected = Select(ctx, prompt);
    // Errors accepted by passesThrough keep their own code; the rest are wrapped with the original
    // as cause. Errors from Validate above are returned without this step.
    if (selected.ok() || passesThrough(selected.error())) return selected;
    return zolverr::New(selected.error(), zolverr::kCodeSelectionCanceled, "invalid selection");
  }

 private:
  Result<std::vector<facade::Identity>> listAll(const Context& ctx) {
    // Null options ask for no filtering; Select and Validate both depend on seeing the whole
    // listing.
    Result<std::vector<facade::Identity>> got = client_->ListIdentities(ctx, nullptr);
    if (!got.ok()) return zolverr::Proto(got.error());
    return got;
  }

  std::shared_ptr<facade::IdentitiesClient> client_;
  // Held by reference, so the stream must outlive the picker.
  std::istream& in_;
  printable::Writer out_;
};

// The facade's identity operations behind a shared handle that keeps it alive.
std::shared_ptr<facade::IdentitiesClient> facadeIdentities(const std::shared_ptr<facade::Clients>& clients) {
  // Forwards each operation to `ops`. With null clients `ops` stays null, so building the adapter
  // succeeds and the failure surfaces as an error from the first operation called.
  struct kept final : facade::IdentitiesClient {
    explicit kept(std::shared_ptr<facade::Clients> c) : keep(std::move(c)) {
      if (keep) ops = facade::IdentitiesOf(*keep);
    }
    Result<std::vector<facade::Identity>> ListIdentities(const Context& ctx,
                                                         const facade::IdentityListOptions* o) override {
      if (!ops) return NewError("platform clients are not loaded");
      return ops->ListIdentities(ctx, o);
    }
    Result<facade::Identity> CreateIdentity(const Context& ctx, const facade::CreateIdentityRequest* r) override {
      if (!ops) return NewError("platform clients are not loaded");
      return ops->CreateIdentity(ctx, r);
    }
    Result<facade::Identity> UpdateIdentity(const Context& ctx, const facade::Identity* i,
                                            const std::vector<std::string>& m) override {
      if (!ops) return NewError("platform clients are not loaded");
      return ops->UpdateIdentity(ctx, i, m);
    }
    Status DeleteIdentity(const Context& ctx, const std::string& id) override {
      if (!ops) return NewError("platform clients are not loaded");
      return ops->DeleteIdentity(ctx, id);
    }
    // Declared before `ops` so that it is destroyed after it: `ops` was made from the clients that
    // `keep` holds.
    std::shared_ptr<facade::Clients> keep;
    std::unique_ptr<facade::IdentitiesClient> ops;
  };
  return std::make_shared<kept>(clients);
}

}  // namespace

// The name alone is not enough, because a listed identity could carry the same text. Validate sets
// nothing but ID and Name, so a description or one of the relationships tested here shows that the
// record came from a listing.
bool IsUnlisted(const facade::Identity& identity) {
  return identity.Name == kUnlistedIdentityName && identity.Description.empty() && !identity.ClaimMatch &&
         !identity.AWSIdentity && identity.ServicePrincipal.empty() && !identity.StaticKeys;
}

std::shared_ptr<Identity> NewIdentity(std::shared_ptr<facade::IdentitiesClient> client, std::istream& in,
                                      printable::Writer out) {
  return std::make_shared<interactiveIdentity>(std::move(client), in, out);
}

std::shared_ptr<Identity> NewIdentityForImpl(const Impl& impl) {
  // Takes the clients as they are now; replacing impl.Clients later does not change this picker.
  // impl.In must not be null, and the selector draws on the error stream, which keeps standard
  // output for results.
  return NewIdentity(facadeIdentities(impl.Clients), *impl.In, impl.Err);
}

Result<facade::Identity> SelectIdentity(const std::vector<facade::Identity>& identities, std::string_view prompt,
                                        std::istream& in, printable::Writer out) {
  return selectInList<facade::Identity>(
      identities, prompt, kIdentityTexts,
      [](const facade::Identity& i) {
        // The id in brackets tells apart identities that share a name. Both parts are stripped of
        // newlines so that each record stays on one row.
        return fmt::format("{} [{}]", style::SanitizeStripNewlines(i.Name), style::SanitizeStripNewlines(i.ID));
      },
      in, out);
}

}  // namespace zolva::interactive

namespace zolva {

interactive::Identity& Interactive::Identity() {
  return Lazy(identity_, [this] { return interactive::NewIdentityForImpl(*this); });
}

}  // namespace zolva
