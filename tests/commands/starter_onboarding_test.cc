// The onboarding questions over a typed input: the three tries of each
// question, the yes/no and organization-name rules, the --name rules, and a
// cancelled question.
#include "commands/starter/onboarding.h"

#include <sstream>

#include <gtest/gtest.h>

#include "frame/config.h"
#include "frame/zolverr.h"

namespace zolva::commands::onboarding {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Drives the questions with text prepared in advance, one line for each answer. Tests read the
// result first and then look at out_ and err_ for what was printed.
class Onboarding : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetForTest();
    ASSERT_FALSE(config::Init("").hard);
    // This host turns up in the hint printed with the organization question, as
    // "zvr.test/<org-id>/...".
    ASSERT_TRUE(config::Set("platform.registry", "https://zvr.test").ok());
  }

  // The questioning over `typed`; what it printed lands in out_ and err_.
  Result<onboardingAnswers> answer(const std::string& typed, bool askOrgName = false) {
    in_ = std::make_unique<std::istringstream>(typed);
    // Both outputs are emptied, so what a test finds in them comes from its latest call alone.
    out_.str("");
    err_.str("");
    Impl impl(*in_, out_, err_);
    return collectOnboardingData(Context::Background(), impl, askOrgName);
  }

  std::unique_ptr<std::istringstream> in_;
  std::ostringstream out_, err_;
};

TEST_F(Onboarding, FullAnswersAreKeptInOrder) {
  // The lines answer the given name, family name, company, job title and updates questions in that
  // order. The blanks around "Ann" are trimmed, and YES counts despite its case.
  auto got = answer(" Ann \nLee\nAcme\nBuilder\nYES\n");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->GivenName, "Ann");
  EXPECT_EQ(got->FamilyName, "Lee");
  EXPECT_EQ(got->CompanyName, "Acme");
  EXPECT_EQ(got->JobTitle, "Builder");
  EXPECT_TRUE(got->UpdatesOptIn);
  EXPECT_EQ(got->OrgName, "");
  EXPECT_TRUE(has(out_.str(), "By continuing, you agree to our Catalog Starter Terms & Privacy.\n  https://"));
  // The two questions stand on one line because the line break after an answer is typed by the
  // user and never written to the output.
  EXPECT_TRUE(has(out_.str(), "What's your job title? Would you like to receive updates from Zolvane [y/N]? "));
}

// Input that ends is reported differently from input that is there but blank: the first fails at
// once, the second after three refused tries. In the fourth row the three empty lines after Acme
// use up the tries of the job title.
TEST_F(Onboarding, EachRequiredQuestionFailsByName) {
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"", "reading given name: reading response: unexpected end of input"},
      {"  \n\t\n \n", "reading given name: no response provided"},
      {"Ann\n", "reading family name: reading response: unexpected end of input"},
      {"Ann\nLee\nAcme\n\n\n\n", "reading job title: no response provided"},
      {"Ann\nLee\nAcme\nBuilder\nno\n", "reading organization name: reading response: unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto got = answer(c.typed, true);
    ASSERT_FALSE(got.ok()) << c.typed;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  (void)answer("  \n\n\n");
  size_t refusals = 0;
  // The search goes on one character past each match until none is left. Three refusals mean that
  // the last try prints the message too.
  for (size_t at = out_.str().find("This field is required.\n"); at != std::string::npos;
       at = out_.str().find("This field is required.\n", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 3u);
}

TEST_F(Onboarding, TheUpdatesQuestionNeverFailsTheQuestioning) {
  const std::string four = "Ann\nLee\nAcme\nBuilder\n";
  struct Case {
    std::string answer;
    bool optIn;
  } cases[] = {{"Y\n", true}, {"yes\n", true}, {"YES\n", true}, {"n\n", false}, {"no\n", false}, {"\n", false}};
  // An empty line takes the default shown as N in the prompt and is no refusal, so err_ stays
  // empty in every row.
  for (const auto& c : cases) {
    auto got = answer(four + c.answer);
    ASSERT_TRUE(got.ok()) << c.answer;
    EXPECT_EQ(got->UpdatesOptIn, c.optIn) << c.answer;
    EXPECT_EQ(err_.str(), "");
  }
  // Three unusable answers use up the tries, yet the result is still ok: the choice falls back to
  // no, with a note on err_.
  auto refused = answer(four + "maybe\nmaybe\nmaybe\n");
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(refused->UpdatesOptIn);
  EXPECT_TRUE(has(out_.str(), "Please answer 'y' or 'n'.\n"));
  EXPECT_TRUE(has(err_.str(), "failed to read opt in choice, you will be opted out of updates\n")) << err_.str();
}

TEST_F(Onboarding, TheOrganizationNameIsAskedAgainUntilItIsNoDomainAndValid) {
  // The empty line after Builder answers the updates question. The next three are the tries for
  // the name: "acme.io" is refused for its dot, "acme!" for its character, and the last is trimmed
  // and lowercased to "acme corp".
  auto got = answer("Ann\nLee\nAcme\nBuilder\n\nacme.io\nacme!\n  Acme Corp \n", true);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->OrgName, "acme corp");
  const std::string& out = out_.str();
  EXPECT_TRUE(has(out, "for example zvr.test/<org-id>/..., not this name.")) << out;
  EXPECT_TRUE(has(out, "`zolva iam organizations update <org-id> --name <new-name>`"));
  EXPECT_TRUE(has(out, "\"acme.io\" looks like a domain name; an organization name can't contain a dot\n"));
  EXPECT_TRUE(has(out, "\"acme!\" isn't a valid organization name; use lowercase letters, numbers, spaces, '-' and '_'\n"));
}

TEST_F(Onboarding, TheNameFlagCountsOnlyForAPersonalAddress) {
  std::istringstream in;
  std::ostringstream out, err;
  Impl impl(in, out, err);
  EXPECT_EQ(*starterNameFlag(impl, "", true), "");
  EXPECT_EQ(*starterNameFlag(impl, " My Team ", true), "my team");
  // For an address that is not personal the name is dropped with a note, not refused. The exact
  // comparison of err below also shows that the two calls before it printed nothing.
  EXPECT_EQ(*starterNameFlag(impl, "My Team", false), "");
  EXPECT_EQ(err.str(), "--name is ignored: your organization is named after your email domain.\n");
  auto bad = starterNameFlag(impl, "acme.dev", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "[6] invalid --name: \"acme.dev\" looks like a domain name; an organization name can't contain a dot");
  // This must hold before the next line follows the pointer.
  ASSERT_NE(bad.error().As<zolverr::CodedError>(), nullptr);
  EXPECT_EQ(bad.error().As<zolverr::CodedError>()->Code(), zolverr::kCodeInvalidArgument);
  EXPECT_EQ(starterOrgName("   ").error().Message(), "an organization name is required");
}

TEST_F(Onboarding, ACancelledQuestionEndsAsCanceled) {
  std::istringstream in("never read\n");
  std::ostringstream out;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling comes before the question is asked. The question is printed all the same, and the
  // line is ended so that later output starts on a new one; the waiting input gives no answer.
  cancel();
  auto got = getResponse(ctx, out, *prompt::LineReader::For(in), "What's your job title?", requiredText());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrResponseCanceled()));
  EXPECT_EQ(out.str(), "What's your job title? \n");
}

}  // namespace
}  // namespace zolva::commands::onboarding
