// The per-command context of commands that ask before they act or let the
// user pick a missing argument: Impl, the assume-yes switch of --yes, the
// yes/no prompts, the string pickers, and the lazily built object pickers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/impl.h"
#include "ui/listselector.h"

namespace zolva {

// The object pickers; each comes with the client operations it lists.
namespace interactive {
class Group;
class Identity;
class IdentityProvider;
class Role;
class RoleBinding;
class Repo;
class Tag;
}  // namespace interactive

inline constexpr char kDefaultQuestion[] = "Do you want to continue?";

class Interactive : public Impl {
 public:
  explicit Interactive(const Impl& impl) : Impl(impl) {}

  void SetAssumeYes(bool yes) { assumeYes_ = yes; }
  bool AssumeYes() const { return assumeYes_; }

  // Asks the default question after `message`; up to `attempts` lines are
  // read from In, the prompt and message go to Err.
  Result<bool> ConfirmationPrompt(std::string_view message, std::string_view defaultAnswer, int attempts);
  Result<bool> ConfirmationPromptCustom(std::string_view message, std::string_view question,
                                        std::string_view defaultAnswer, int attempts);
  // True only for an explicit yes; one attempt, no default. The wait ends
  // with the context's error once the context is done (a Ctrl-C).
  Result<bool> ConfirmYesOrCancel(const Context& ctx, std::string_view message);
  Result<bool> ConfirmYesOrCancel(std::string_view message);

  // The list selector over plain texts (sorted first in place when asked);
  // a cancel is the selection-canceled error with an empty selection name.
  Result<std::string> SelectString(std::vector<std::string>& texts, bool sortFirst,
                                   const std::vector<ui::listselector::Option>& options = {});
  Result<std::vector<std::string>> SelectStrings(std::vector<std::string>& texts, bool sortFirst,
                                                 const std::vector<ui::listselector::Option>& options = {});

  // The object pickers, each built once on first use from the client facade
  // (held by Impl once clients are loaded) and kept for the command's run:
  // the accessors Group(), Identity() ... build their slot through Lazy.
  template <class Picker, class Build>
  Picker& Lazy(std::shared_ptr<Picker>& slot, Build&& build) {
    if (!slot) slot = build();
    return *slot;
  }
  // The organization and folder picker (cmdkit/group_picker.h).
  interactive::Group& Group();
  // The repository and tag pickers (cmdkit/repo_picker.h).
  interactive::Repo& Repo();
  interactive::Tag& Tag();
  // The identity, identity-provider, role and role-binding pickers
  // (cmdkit/identity_picker.h ... role_binding_picker.h).
  interactive::Identity& Identity();
  interactive::IdentityProvider& IdentityProvider();
  interactive::Role& Role();
  interactive::RoleBinding& RoleBinding();

  // Progress of a long run: an animated spinner on Err while standard
  // output is a terminal. setMessage changes its text; stop ends it (waiting
  // until it has stopped drawing). Without a terminal setMessage does
  // nothing and stop prints a non-empty final message and an empty line.
  struct SpinnerControl {
    std::function<void(const std::string&)> stop;
    std::function<void(const std::string&)> setMessage;
  };
  SpinnerControl startSpinner(const Context& ctx);

  // Announces `url` on Err and opens it with the configured URL opener or
  // the system browser; only http and https URLs are opened.
  Status OpenBrowser(const Context& ctx, std::string_view url);

 protected:
  std::shared_ptr<interactive::Group> group_;
  std::shared_ptr<interactive::Identity> identity_;
  std::shared_ptr<interactive::IdentityProvider> identityProvider_;
  std::shared_ptr<interactive::Role> role_;
  std::shared_ptr<interactive::RoleBinding> roleBinding_;
  std::shared_ptr<interactive::Repo> repo_;
  std::shared_ptr<interactive::Tag> tag_;

 private:
  bool assumeYes_ = false;
};

namespace prompt {

// The shown letters and accepted answers for a default answer.
struct Answers {
  std::string shownYes, shownNo;
  std::vector<std::string> yes, no;
};
Answers AnswersFor(std::string_view defaultAnswer);

// One line from `in`, up to and including its line feed; a last line
// without one is a read error.
Result<std::string> ReadLine(std::istream& in);

// Standard input up to and including its next line feed, at most `max`
// bytes (less at the end of input; empty there), or the context's error
// once it is done first. It is read with poll(2) beside the context's end,
// a byte at a time so that nothing after the line is taken: no task is ever
// left blocked on it.
Result<std::string> ReadStdinLine(const Context& ctx, size_t max);

}  // namespace prompt

}  // namespace zolva
