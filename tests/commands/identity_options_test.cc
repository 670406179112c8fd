// The identity creation options: the checks, and the builders' patterns,
// which must match the workload they name and nothing that merely looks
// like it.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "commands/options/identities.h"

namespace zolva::options {
namespace {

namespace facade = platform::facade;

// "" stands for success, so one comparison covers both accepted and refused options.
std::string messageOf(const Status& s) { return s.ok() ? "" : s.error().Message(); }

// Options with just the name filled in. A name is required, so without it the other checks could
// not be tested alone.
template <class O>
O named(std::string name = "ci") {
  O o;
  o.Humanize.Name = std::move(name);
  return o;
}

bool fullMatch(const std::string& pattern, const std::string& text) { return RE2::FullMatch(text, RE2(pattern)); }

TEST(IdentityBuilders, PatternsAreAnchoredAndMatchOnlyTheNamedWorkload) {
  struct Case {
    std::string pattern, matches, mustNotMatch;
  };
  auto gh = named<CreateGitHubActionIdentityOptions>();
  gh.Repo = "org/my.app";
  gh.Ref = "refs/heads/main";
  auto ghAny = gh;
  // An empty ref means any ref, so a tag matches as well as a branch.
  ghAny.Ref.clear();
  auto gl = named<CreateGitlabIdentityOptions>();
  // The star stands for one project name; the dot in the group must stay a plain dot.
  gl.ProjectPath = "grp.x/*";
  gl.RefType = "branch";
  auto role = named<CreateAWSRoleIdentityOptions>();
  role.AccountID = "123456789012";
  role.RoleName = "my.role";
  auto user = named<CreateAWSUserIdentityOptions>();
  user.AccountID = "123456789012";
  // Unescaped, the + would repeat the i and let "ciiibot" in.
  user.UserName = "ci+bot";
  user.UserID = "AIDA.X";

  // A failed build yields the text "error", which then fails the match instead of reading a
  // missing identity.
  auto subject = [](Result<facade::Identity> id) { return id.ok() ? id->ClaimMatch->SubjectPattern : "error"; };
  auto arn = [](Result<facade::Identity> id) { return id.ok() ? id->AWSIdentity->ArnPattern : "error"; };
  // Most of the refused texts are what the pattern would accept if a special character were left
  // unescaped: "myXapp" for "my.app", say. The second row tries the anchors instead.
  Case cases[] = {
      {subject(identityFromGitHubOptions(&gh)), "repo:org/my.app:ref:refs/heads/main",
       "repo:org/myXapp:ref:refs/heads/main"},
      {subject(identityFromGitHubOptions(&gh)), "repo:org/my.app:ref:refs/heads/main",
       "prefix-repo:org/my.app:ref:refs/heads/main-suffix"},
      {subject(identityFromGitHubOptions(&ghAny)), "repo:org/my.app:ref:refs/tags/v1", "repo:org/my_app:ref:x"},
      {subject(identityFromGitlabOptions(&gl)), "project_path:grp.x/p:ref_type:branch:ref:main",
       "project_path:grpXx/p:ref_type:branch:ref:main"},
      {arn(identityFromAWSRoleOptions(&role)), "arn:aws:sts::123456789012:assumed-role/my.role/session",
       "arn:aws:sts::123456789012:assumed-role/myXrole/session"},
      {arn(identityFromAWSUserOptions(&user)), "arn:aws:iam::123456789012:user/ci+bot",
       "arn:aws:iam::123456789012:user/ciiibot"},
      {identityFromAWSUserOptions(&user)->AWSIdentity->UserIDPattern, "AIDA.X", "AIDAyX"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(fullMatch(c.pattern, c.matches)) << c.pattern << " vs " << c.matches;
    // PartialMatch looks anywhere in the text, so only the pattern's own ^ and $ keep
    // "prefix-…-suffix" out; a full match would hide a missing anchor.
    EXPECT_FALSE(RE2::PartialMatch(c.mustNotMatch, RE2(c.pattern))) << c.pattern << " vs " << c.mustNotMatch;
  }

  // The texts the server receives.
  EXPECT_EQ(subject(identityFromGitHubOptions(&gh)), R"(^repo:org\/my\.app:ref:refs\/heads\/main$)");
  EXPECT_EQ(subject(identityFromGitHubOptions(&ghAny)), R"(^repo:org\/my\.app:ref:.*$)");
  EXPECT_EQ(identityFromGitHubOptions(&gh)->ClaimMatch->Issuer, kGitHubActionsIssuer);
  EXPECT_TRUE(identityFromGitHubOptions(&gh)->ClaimMatch->Audience.empty());
  // The table above holds finished strings, so changing the options here does not touch it.
  gl.ProjectPath = "grp/*";
  // The star becomes one or more characters other than slash and colon: "grp/p" fits, "grp/a/b"
  // does not. With no ref given, at least one character is still required.
  EXPECT_EQ(subject(identityFromGitlabOptions(&gl)), R"(^project_path:grp\/[^\/:]+:ref_type:branch:ref:.+$)");
  // Slashes stay bare in the ARN patterns but are escaped in the claim patterns. Both match alike,
  // yet these checks fix the exact text.
  EXPECT_EQ(arn(identityFromAWSRoleOptions(&role)), R"(^arn:aws:sts::123456789012:assumed-role/my\.role/(.+)$)");
  // No role ID was given, so any ID with the AROA prefix and any session are accepted.
  EXPECT_EQ(identityFromAWSRoleOptions(&role)->AWSIdentity->UserIDPattern, "^AROA(.+):(.+)$");
}

TEST(IdentityOptions, ChecksRefuseWithTheirMessages) {
  auto gh = [](std::string repo) {
    auto o = named<CreateGitHubActionIdentityOptions>();
    o.Repo = std::move(repo);
    return messageOf(o.Validate());
  };
  auto gl = [](std::string path, std::string refType) {
    auto o = named<CreateGitlabIdentityOptions>();
    o.ProjectPath = std::move(path);
    o.RefType = std::move(refType);
    return messageOf(o.Validate());
  };
  auto role = [](std::string account, std::string id) {
    auto o = named<CreateAWSRoleIdentityOptions>();
    o.AccountID = std::move(account);
    o.RoleName = "r";
    o.RoleID = std::move(id);
    return messageOf(o.Validate());
  };
  // Takes a function that changes options holding only a name, so each check below shows just the
  // fields it is about.
  auto plain = [](auto set) {
    auto o = named<CreateIdentityOptions>();
    set(o);
    return messageOf(o.Validate());
  };
  auto delegate = named<CreateDelegateIdentityOptions>();
  delegate.Role = {"viewer"};

  EXPECT_EQ(gh("a/b/c"), "github-repo must be in the form 'owner/repo'");
  EXPECT_EQ(gh("/b"), "github-repo owner name cannot be empty");
  EXPECT_EQ(gh("o/r"), "");
  // The star is allowed for the project but not for the group.
  EXPECT_EQ(gl("*/p", "branch"), "project-path group name cannot be empty or \"*\"");
  EXPECT_EQ(gl("g/p", "Tag"), "ref-type must be either \"tag\" or \"branch\"");
  EXPECT_EQ(role("123", "aroa1"), "aws-role-id should have the prefix AROA");
  EXPECT_EQ(role("12a", ""), "aws-account-id should be a numeric value");
  // Twenty nines exceed the largest 64-bit number, 18446744073709551615, and get the same message
  // as letters do.
  EXPECT_EQ(role("99999999999999999999", ""), "aws-account-id should be a numeric value");
  EXPECT_EQ(messageOf(delegate.Validate()).rfind("--role is not valid for a delegate", 0), 0u);
  EXPECT_EQ(messageOf(named<CreateIdentityOptions>("").Validate()), "name is required");
  // With issuer keys present, an audience of spaces counts as blank.
  EXPECT_EQ(plain([](auto& o) {
              o.IssuerKeys = "{}";
              o.Audience = "  ";
            }),
            "audience cannot be blank");
  // Without issuer keys this is a claim match identity, which takes no expiration.
  EXPECT_EQ(plain([](auto& o) { o.Expiration = "2024-01-05"; }),
            "expiration can't be included in a claim match identity");
  // Month and day need two digits. Only the refusal is checked here, not its wording.
  EXPECT_NE(plain([](auto& o) {
              o.IssuerKeys = "{}";
              o.Expiration = "2024-1-5";
            }),
            "");
  EXPECT_EQ(plain([](auto& o) {
              o.Filename = "f.json";
              o.Subject = "s";
            }),
            "subject cannot be used with filename");
  // A claim pattern without its claim name is refused before anything is made.
  EXPECT_NE(plain([](auto& o) { o.ClaimPatterns = {"no-colon"}; }).find("claim:pattern"), std::string::npos);
}

TEST(IdentityOptions, PlainBuilderPrecedenceAndClaimPatterns) {
  auto o = named<CreateIdentityOptions>();
  o.Issuer = "https://iss";
  o.Subject = "sub";
  // Each entry is split at its first colon, so "repo:a:b" gives the pattern "a:b". When a claim is
  // named twice the later entry wins, which leaves "^p.*$" for env.
  o.ClaimPatterns = {"env:prod,stage", "env:^p.*$", "repo:a:b"};
  auto id = identityFromOptions(&o);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->ClaimMatch->ClaimPatterns, (std::map<std::string, std::string>{{"env", "^p.*$"}, {"repo", "a:b"}}));

  // An unclosed parenthesis is no valid regular expression, so the build fails.
  o.ClaimPatterns = {"env:("};
  EXPECT_FALSE(identityFromOptions(&o).ok());

  o.ClaimPatterns.clear();
  // The issuer and subject are still set, so the missing ClaimMatch shows that the service
  // principal takes precedence.
  o.ServicePrincipal = "SKILLS";
  id = identityFromOptions(&o);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->ServicePrincipal, "SKILLS");
  EXPECT_FALSE(id->ClaimMatch);
  // The name is matched with its case, so the lower-case form is unknown.
  o.ServicePrincipal = "skills";
  auto bad = identityFromOptions(&o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "invalid service principal: \"skills\"");

  auto keys = named<CreateIdentityOptions>();
  keys.Issuer = "https://iss";
  keys.Subject = "sub";
  // The keys turn the same issuer and subject into a static key identity.
  keys.IssuerKeys = "{}";
  keys.Audience = "a";
  keys.Expiration = "2031-02-03";
  id = identityFromOptions(&keys);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->StaticKeys->Audiences, std::vector<std::string>{"a"});
  // A bare date means midnight UTC at the start of that day.
  EXPECT_EQ(FormatRFC3339(id->StaticKeys->Expiration), "2031-02-03T00:00:00Z");
}

}  // namespace
}  // namespace zolva::options
