/*
 * Finds an identity provider by asking the facade for records that match an identifier or a name,
 * or lets the user choose from an unfiltered listing. Typed text may take two lookups: first by
 * identifier when it has that form, then by name. Several matches for a name lead into the same
 * selection path that an empty value uses. Listing errors from all of these lookups pass through
 * one helper, which turns them into remote-call errors.
 */
#include "cmdkit/identity_provider_picker.h"

#include "base/gotext.h"
#include "frame/impl.h"
#include "frame/interactive.h"
#include "cmdkit/picker_common.h"
#include "primitives/uidp/uidp.h"
#include "primitives/validation/validation.h"

namespace zolva::interactive {

namespace facade = platform::facade;

namespace {

constexpr PickerTexts kProviderTexts{"no identity providers to select from",
                                     "One identity provider available, selecting {} (id: {})\n\n",
                                     "Identity Provider", "Identity provider"};

class interactiveIdentityProvider final : public IdentityProvider {
 public:
  interactiveIdentityProvider(std::shared_ptr<facade::IdentityProvidersClient> client, std::istream& in,
                              printable::Writer out)
      : client_(std::move(client)), in_(in), out_(out) {}

  Result<facade::IdentityProvider> Select(const Context& ctx, std::string_view prompt) override {
    // Default options carry no ID or Name filter, so this asks for all providers.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::IdentityProvider> providers,
                           list(ctx, facade::IdentityProviderListOptions{}));
    return SelectFrom(providers, prompt);
  }

  Result<facade::IdentityProvider> SelectFrom(const std::vector<facade::IdentityProvider>& providers,
                                              std::string_view prompt) override {
    // The selector runs only if selectFromRecords calls it; an empty list and a lone candidate are
    // described by the texts passed along.
    return selectFromRecords(providers, kProviderTexts, out_,
                             [&] { return SelectIdentityProvider(providers, prompt, in_, out_); });
  }

  // An identifier that finds exactly one provider ends the search. With any other count the value
  // goes on to the name rule and the name lookup, so an unknown identifier ends as an invalid
  // name, as not found, or as a provider bearing that text as its name. A listing that fails in
  // the first step returns at once and does not fall back to the name.
  Result<facade::IdentityProvider> Validate(const Context& ctx, std::string_view value) override {
    if (uidp::Valid(value)) {
      facade::IdentityProviderListOptions byID;
      byID.ID = std::string(value);
      ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::IdentityProvider> found, list(ctx, byID));
      if (found.size() == 1) return found.front();
    }
    // Checked before the second listing, so text that breaks the name rule is refused without
    // another remote call.
    Status named = validation::ValidateName(value);
    if (!named.ok()) {
      return zolverr::New(named.error(), zolverr::kCodeSelectionCanceled,
                          fmt::format("invalid name for identity provider {}", gotext::Quote(value)));
    }
    facade::IdentityProviderListOptions byName;
    byName.Name = std::string(value);
    ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::IdentityProvider> matches, list(ctx, byName));
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
      return zolverr::New(Error(), zolverr::kCodeNotFound,
                          fmt::format("no identity provider found for {}", gotext::Quote(value)));
    }
    // Reached with two or more matches; two providers named "corp" give a prompt starting "Found 2
    // matching identity providers".
    return SelectFrom(matches, fmt::format("Found {} matching identity providers with the name {}, which one?",
                                           matches.size(), gotext::Quote(value)));
  }

  Result<facade::IdentityProvider> ValidateOrSelect(const Context& ctx, std::string_view prompt,
                                                    std::string_view value) override {
    if (!value.empty()) return Validate(ctx, value);
    Result<facade::IdentityProvider> selected = Select(ctx, prompt);
    // A selection that succeeded and an error that passesThrough accepts are returned as they are;
    // other errors become the cause of the general message.
    if (selected.ok() || passesThrough(selected.error())) return selected;
    return zolverr::New(selected.error(), zolverr::kCodeSelectionCanceled, "invalid selection");
  }

 private:
  Result<std::vector<facade::IdentityProvider>> list(const Context& ctx,
                                                      const facade::IdentityProviderListOptions& opts) {
    // The options are passed by address and need to live only until this call returns.
    Result<std::vector<facade::IdentityProvider>> got = client_->ListIdentityProviders(ctx, &opts);
    if (!got.ok()) return zolverr::Proto(got.error());
    return got;
  }

  std::shared_ptr<facade::IdentityProvidersClient> client_;
  // A reference, not a copy: the caller's stream must outlive the picker.
  std::istream& in_;
  printable::Writer out_;
};

}  // namespace

std::shared_ptr<IdentityProvider> NewIdentityProvider(std::shared_ptr<facade::IdentityProvidersClient> client,
                                                      std::istream& in, printable::Writer out) {
  return std::make_shared<interactiveIdentityProvider>(std::move(client), in, out);
}

std::shared_ptr<IdentityProvider> NewIdentityProviderForImpl(const Impl& impl) {
  // The picker is bound to the clients and streams the Impl has at this moment. impl.In must be
  // non-null, and prompts go to the error stream.
  return NewIdentityProvider(facade::FacadeIdentityProviders(impl.Clients), *impl.In, impl.Err);
}

Result<facade::IdentityProvider> SelectIdentityProvider(const std::vector<facade::IdentityProvider>& providers,
                                                        std::string_view prompt, std::istream& in, printable::Writer out) {
  return selectInList<facade::IdentityProvider>(
      providers, prompt, kProviderTexts,
      [](const facade::IdentityProvider& p) {
        // Names can be shared, so the id follows in brackets; stripping newlines keeps a provider
        // on a single row.
        return fmt::format("{} [{}]", style::SanitizeStripNewlines(p.Name), style::SanitizeStripNewlines(p.ID));
      },
      in, out);
}

}  // namespace zolva::interactive

namespace zolva {

interactive::IdentityProvider& Interactive::IdentityProvider() {
  // The lambda reads the clients only when it runs, so they must be loaded before the picker is
  // first built.
  return Lazy(identityProvider_, [this] { return interactive::NewIdentityProviderForImpl(*this); });
}

}  // namespace zolva
