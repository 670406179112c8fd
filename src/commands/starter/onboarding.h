// The onboarding questions a newcomer answers before a starter organization
// is made (starter init; develop init asks the same), the recording of part
// of the answers as the identity's metadata, the rules of a starter
// organization's name, and the notes printed around its creation.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "frame/impl.h"
#include "frame/line_reader.h"
#include "platform/facade/groups.h"

namespace zolva::commands::onboarding {

struct onboardingAnswers {
  std::string GivenName;
  std::string FamilyName;
  std::string CompanyName;
  std::string JobTitle;
  bool UpdatesOptIn = false;
  std::string OrgName;  // empty when it was not asked
};

// "response canceled" and "no response provided", for tests with Is.
const Error& ErrResponseCanceled();
const Error& ErrNoResponse();

// A validator turns a trimmed answer into its value, whether the answer is
// accepted, and the message shown for a refusal.
template <class T>
using Validator = std::function<std::tuple<T, bool, std::string>(const std::string&)>;

// One line of the questioning, given up when the context is done (its
// error comes back unwrapped); other failures read "reading response: ...".
Result<std::string> scanLineCtx(const Context& ctx, prompt::LineReader& reader);

// Asks one question on `w` with up to three tries.
Result<std::string> getResponse(const Context& ctx, printable::Writer w, prompt::LineReader& reader,
                                std::string_view question, const Validator<std::string>& validate);
Result<bool> getResponse(const Context& ctx, printable::Writer w, prompt::LineReader& reader, std::string_view question,
                         const Validator<bool>& validate);

Validator<std::string> requiredText();
Validator<bool> yesNo();

// Prints the notice and asks the questions over the command's input.
Result<onboardingAnswers> collectOnboardingData(const Context& ctx, const Impl& impl, bool askOrgName);
// Records the answers as the identity's onboarding metadata; the call's
// status error comes back unchanged.
Status recordOnboarding(const Context& ctx, Impl& impl, const onboardingAnswers& answers);

// Whether the signed-in identity may create a self-serve Starter
// organization: true when it signed up with a personal address (its name is
// then checked), an error when it may not create one at all.
Result<bool> starterEligibility(const Context& ctx, Impl& impl);

Result<std::string> askStarterOrgName(const Context& ctx, const Impl& impl, prompt::LineReader& reader);
// The name --name gives: none when empty or (with a warning) for a business
// address; checked for a personal-address signup (`unverified`).
Result<std::string> starterNameFlag(const Impl& impl, const std::string& value, bool unverified);
// Trimmed, lower-cased and checked as a starter organization's name.
Result<std::string> starterOrgName(std::string_view text);

// Where the paths of an organization named by its identifier are, and how
// to rename it.
void printUnverifiedOrg(const Impl& impl, const platform::facade::Group& group);
// Prints `err` and how to log in again on `w`; the silent exit with status 1.
Error reauthError(printable::Writer w, const Error& err);

}  // namespace zolva::commands::onboarding
