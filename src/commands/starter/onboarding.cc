/*
 * Asks a new user for contact details and an organization name on the terminal, and checks whether
 * the identity may have a self-serve organization. Questions run through one retry loop that reads
 * a line, hands the trimmed text to a validator and repeats the question on refusal. Organization
 * names pass the same normalization whether typed at a prompt or given by flag. Collecting answers
 * and recording them are separate steps, so nothing is sent to the platform while questions are
 * still open. The closing helpers print what to do once the organization exists.
 */
#include "commands/starter/onboarding.h"

#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/endpoints.h"
#include "base/sanitize.h"
#include "base/shell_word.h"
#include "frame/style.h"
#include "frame/zolverr.h"
#include "commands/images/images.h"
#include "platform/facade/facade.h"
#include "platform/facade/identity_metadata.h"
#include "primitives/validation/validation.h"

namespace zolva::commands::onboarding {

namespace {

// Inserts org as given: the prompt passes a placeholder, while printUnverifiedOrg passes a real ID
// that it has quoted for the shell.
std::string renameCommand(std::string_view org) {
  return fmt::format("zolva iam organizations update {} --name <new-name>", org);
}
constexpr int kTries = 3;

// Allows kTries attempts. The validator returns the value, whether it is accepted, and the text to
// show if not; a third refusal ends in ErrNoResponse. Read errors end the loop at once and use up
// no further attempts.
template <class T>
Result<T> ask(const Context& ctx, printable::Writer w, prompt::LineReader& reader, std::string_view question,
              const Validator<T>& validate) {
  for (int i = 0; i < kTries; ++i) {
    w << question << ' ' << std::flush;
    Result<std::string> line = scanLineCtx(ctx, reader);
    if (!line.ok()) {
      // A read that fails because the context ended is reported as a cancellation. The newline
      // moves the cursor off the unfinished prompt line.
      if (ctx.Done()) {
        w << '\n' << std::flush;
        return ErrResponseCanceled();
      }
      return line.error();
    }
    // Trimming happens here for all validators, so an answer of only blanks reaches them as an
    // empty string.
    auto [value, accepted, refusal] = validate(gotext::TrimSpace(*line));
    if (accepted) return value;
    w << refusal << '\n' << std::flush;
  }
  return ErrNoResponse();
}

Validator<std::string> orgNameValidator() {
  return [](const std::string& answer) -> std::tuple<std::string, bool, std::string> {
    Result<std::string> name = starterOrgName(answer);
    if (!name.ok()) return {"", false, name.error().Message()};
    // Hands back the normalized name rather than the typed one, so the caller stores exactly what
    // was validated.
    return {*name, true, ""};
  };
}

}  // namespace

// The function-local static is built on first use, and callers share that one object by reference.
const Error& ErrResponseCanceled() {
  static const Error err = NewError("response canceled");
  return err;
}

const Error& ErrNoResponse() {
  static const Error err = NewError("no response provided");
  return err;
}

Result<std::string> scanLineCtx(const Context& ctx, prompt::LineReader& reader) {
  Result<std::string> line = reader.ScanLine(ctx);
  // A failure under an ended context is passed on unwrapped, and ask then replaces it with
  // ErrResponseCanceled.
  if (line.ok() || ctx.Done()) return line;
  return Wrap(line.error(), "reading response");
}

// The two overloads are the outside entry to the file-local template; the validator's type picks
// between them.
Result<std::string> getResponse(const Context& ctx, printable::Writer w, prompt::LineReader& reader,
                                std::string_view question, const Validator<std::string>& validate) {
  return ask(ctx, w, reader, question, validate);
}

Result<bool> getResponse(const Context& ctx, printable::Writer w, prompt::LineReader& reader, std::string_view question,
                         const Validator<bool>& validate) {
  return ask(ctx, w, reader, question, validate);
}

Validator<std::string> requiredText() {
  return [](const std::string& answer) -> std::tuple<std::string, bool, std::string> {
    if (answer.empty()) return {"", false, "This field is required."};
    return {answer, true, ""};
  };
}

// An empty answer means no, matching the capital N in the prompt. Because false is a valid answer,
// acceptance is reported separately: "maybe" is refused, while "No" is accepted as false.
Validator<bool> yesNo() {
  return [](const std::string& answer) -> std::tuple<bool, bool, std::string> {
    std::string a = gotext::ToLower(answer);
    if (a.empty() || a == "n" || a == "no") return {false, true, ""};
    if (a == "y" || a == "yes") return {true, true, ""};
    return {false, false, "Please answer 'y' or 'n'."};
  };
}

Result<onboardingAnswers> collectOnboardingData(const Context& ctx, const Impl& impl, bool askOrgName) {
  const printable::Writer& out = impl.Out;
  out << "\nCollection of contact information is sent to Zolvane's servers\n"
         "to aid in account verification, even if authorization is denied.\n"
         "See our Privacy Notice for further details.\n\n"
      << style::Highlight().Paint("By continuing, you agree to our Catalog Starter Terms & Privacy.")
      << "\n  " << endpoints::kPrivacyNotice << "\n\n"
      << std::flush;

  std::shared_ptr<prompt::LineReader> reader = prompt::LineReader::For(*impl.In);
  onboardingAnswers answers;
  struct textQuestion {
    const char* question;
    const char* reading;
    std::string* into;
  };
  // Each entry points into answers, so that object has to stay in place while the loop runs. The
  // second text names the step in the error if reading fails.
  const textQuestion questions[] = {
      {"What's your first or given name?", "reading given name", &answers.GivenName},
      {"What's your last or family name?", "reading family name", &answers.FamilyName},
      {"What's your company's name?", "reading company name", &answers.CompanyName},
      {"What's your job title?", "reading job title", &answers.JobTitle},
  };
  for (const auto& q : questions) {
    Result<std::string> answer = getResponse(ctx, out, *reader, q.question, requiredText());
    if (!answer.ok()) return Wrap(answer.error(), q.reading);
    *q.into = *answer;
  }
  Result<bool> optIn = getResponse(ctx, out, *reader, "Would you like to receive updates from Zolvane [y/N]?", yesNo());
  // Unlike the text questions, a failed read here gives a warning and collection goes on, since
  // this choice is not needed to continue.
  if (optIn.ok()) {
    answers.UpdatesOptIn = *optIn;
  } else {
    impl.Warnf("failed to read opt in choice, you will be opted out of updates\n");
  }
  if (askOrgName) {
    Result<std::string> name = askStarterOrgName(ctx, impl, *reader);
    // Returned as it is, because askStarterOrgName has already added its own context.
    if (!name.ok()) return name.error();
    answers.OrgName = *name;
  }
  return answers;
}

// Takes the company name, job title and updates choice from the answers; the product and
// self-serve values are fixed for this flow. The platform clients must be loaded, as they are
// dereferenced without a test.
Status recordOnboarding(const Context& ctx, Impl& impl, const onboardingAnswers& answers) {
  platform::facade::IdentityMetadata metadata;
  metadata.Onboarding = {.CompanyName = answers.CompanyName,
                         .JobTitle = answers.JobTitle,
                         .Product = "catalog-starter",
                         .SelfServe = true};
  metadata.UpdatesOptIn = answers.UpdatesOptIn;
  return platform::facade::UpdateIdentityMetadata(ctx, *impl.Clients, metadata);
}

Result<std::string> askStarterOrgName(const Context& ctx, const Impl& impl, prompt::LineReader& reader) {
  const printable::Writer& out = impl.Out;
  out << "\nName your organization. This is a display name, shown in the Zolvane\n"
         "Console and zolva. It can't look like a domain name (like "
      << endpoints::kOrgNameExampleDomain << ").\n"
      << "You can rename it later with `" << renameCommand("<org-id>") << "`.\n"
      << "\nBecause you signed up with a personal email address, your organization\n"
         "isn't tied to a company domain. Your registry and package paths use its ID,\n"
         "for example "
      << images::registryHost()
      << "/<org-id>/..., not this name. To get an organization\n"
         "named after your company, sign up with your work email.\n\n"
      << std::flush;
  Result<std::string> name =
      getResponse(ctx, out, reader, "What would you like to name your organization?", orgNameValidator());
  if (!name.ok()) return Wrap(name.error(), "reading organization name");
  return name;
}

// The returned bool is not the eligibility itself: an ineligible identity is an error, and the
// value tells whether the organization would be an unverified starter one.
Result<bool> starterEligibility(const Context& ctx, Impl& impl) {
  auto eligibility = impl.Clients->CheckEligibility(ctx);
  if (!eligibility.ok()) return zolverr::Proto(eligibility.error());
  if (!eligibility->Eligible)
    return NewError(
        "this identity is not eligible for a self-serve Starter organization; sign in with a verified email using "
        "GitHub, Google, or email and password");
  return eligibility->UnverifiedStarter;
}

// An empty result means no name was chosen, either because the flag was absent or because it
// doesn't apply to a verified identity. A bad name is reported as an invalid argument, and there
// is no second attempt as at the prompt.
Result<std::string> starterNameFlag(const Impl& impl, const std::string& value, bool unverified) {
  if (value.empty()) return std::string();
  if (!unverified) {
    impl.Warnf("--name is ignored: your organization is named after your email domain.\n");
    return std::string();
  }
  Result<std::string> name = starterOrgName(value);
  if (!name.ok()) return zolverr::New(name.error(), zolverr::kCodeInvalidArgument, "invalid --name");
  return name;
}

// Trims and lowercases before checking, so "  My Team " becomes "my team" and the checks see the
// final form.
Result<std::string> starterOrgName(std::string_view text) {
  std::string name = gotext::ToLower(gotext::TrimSpace(text));
  if (name.empty()) return NewError("an organization name is required");
  // Tested ahead of the general rule so that an answer like "a.b" gets the more specific
  // explanation.
  if (name.find('.') != std::string::npos)
    return Errorf("{} looks like a domain name; an organization name can't contain a dot", gotext::Quote(name));
  if (!validation::ValidateName(name).ok())
    return Errorf("{} isn't a valid organization name; use lowercase letters, numbers, spaces, '-' and '_'",
                  gotext::Quote(name));
  return name;
}

void printUnverifiedOrg(const Impl& impl, const platform::facade::Group& group) {
  // The ID is sanitized once for the terminal, and quoted in addition below, where it becomes part
  // of a command meant to be pasted into a shell.
  const std::string id = style::SanitizeStripNewlines(group.ID);
  impl.Printf("Your organization's ID is {}. Registry and package paths use the ID, not the name:\n\n", id);
  impl.Printf("  {}/{}/<image>\n\n", images::registryHost(), id);
  impl.Print("To rename your organization, run:\n\n");
  impl.Printf("  {}\n\n", renameCommand(shellword::Quote(id)));
}

// Prints the error itself and returns only an exit status of 1, so the caller should return that
// value and not print err again.
Error reauthError(printable::Writer w, const Error& err) {
  zolverr::PrintError(w, err, "");
  w << style::Highlight().Paint("Re-authentication is required to update your local Zolvane token.")
    << '\n'
    << "\nTo manage your new organization, you need to reauthenticate:\n\n  zolva auth login\n\n"
    << std::flush;
  return zolverr::Exit(1);
}

}  // namespace zolva::commands::onboarding
