// The option sets of `iam identities`: the creation forms (plain, delegate,
// GitHub, GitLab, AWS role and user) with their flags, usage fragments,
// checks and the builders that turn checked values into a new identity, and
// the options of list, delete and update. Nothing here talks to the server.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/options/options.h"
#include "platform/facade/identities.h"

namespace zolva::cli {
class Command;
}

namespace zolva::options {

// The issuers of the CI tokens the GitHub and GitLab forms trust.
inline constexpr char kGitHubActionsIssuer[] = "https://token.actions.githubusercontent.com";
inline constexpr char kGitLabIssuer[] = "https://gitlab.com";

struct CreateIdentityOptionsBase {
  InteractiveOptions Interactive;
  HumanizeCreateOptions Humanize;
  GroupOption Group;
  std::vector<std::string> Role;

  // --yes, --name, --description, --parent (and --group), --role (hidden
  // when `hideRole`).
  void AddFlags(cli::Command& cmd, bool hideRole = false);
  Status Validate() const;
  // "[--parent=PARENT] [--description=DESC] [--role=ROLE,ROLE,...]".
  static std::string Tail();
};

struct CreateIdentityOptions : CreateIdentityOptionsBase {
  std::string Filename, Issuer, IssuerPattern, Subject, SubjectPattern, Audience, AudiencePattern;
  std::vector<std::string> ClaimPatterns;
  std::string IssuerKeys, Expiration, ServicePrincipal;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
  static std::string Use();
};

struct CreateDelegateIdentityOptions : CreateIdentityOptionsBase {
  std::string Subject;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
};

struct CreateGitHubActionIdentityOptions : CreateIdentityOptionsBase {
  std::string Audience, Repo, Ref;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
  static std::string Use();
};

struct CreateGitlabIdentityOptions : CreateIdentityOptionsBase {
  std::string ProjectPath, RefType, Ref;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
  static std::string Use();
};

struct CreateAWSRoleIdentityOptions : CreateIdentityOptionsBase {
  std::string AccountID, RoleName, RoleID, Partition;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
  static std::string Use();
};

struct CreateAWSUserIdentityOptions : CreateIdentityOptionsBase {
  std::string AccountID, UserName, UserID, Partition;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
  static std::string Use();
};

// The builders: a new identity (no id, no times) from checked options.
// Every value inserted into a pattern is quoted, so it matches only itself.
Result<platform::facade::Identity> identityFromOptions(const CreateIdentityOptions* o);
Result<platform::facade::Identity> identityFromFile(const std::string& path);
Result<platform::facade::Identity> identityFromGitHubOptions(const CreateGitHubActionIdentityOptions* o);
Result<platform::facade::Identity> identityFromGitlabOptions(const CreateGitlabIdentityOptions* o);
Result<platform::facade::Identity> identityFromAWSRoleOptions(const CreateAWSRoleIdentityOptions* o);
Result<platform::facade::Identity> identityFromAWSUserOptions(const CreateAWSUserIdentityOptions* o);

// "claim:pattern" values as a map, each pattern compiled (RE2 syntax); a
// later value for a claim replaces an earlier one. `invalid` prefixes the
// compiler's message ("" returns it as it is).
Result<std::map<std::string, std::string>> parseClaimPatterns(const std::vector<std::string>& values,
                                                              const std::string& invalid = "");

// Both names of the claim-pattern flag on `cmd`, appending to `target`
// (only the dashed one shown when `withUnderscore`).
void addClaimPatternFlags(cli::Command& cmd, std::vector<std::string>* target, const std::string& usage,
                          bool withUnderscore);

struct ListIdentitiesOptions {
  GroupOption Group{.IncludeFolders = true, .Optional = true};
  std::string Name, Type;
  bool Expired = false, Recursive = true;

  void AddFlags(cli::Command& cmd);
  Status Validate() const;
};

struct DeleteIdentitiesOptions {
  InteractiveOptions Interactive;
  GroupOption Group;
  bool Expired = false;

  void AddFlags(cli::Command& cmd);
};

struct UpdateIdentityOptions {
  InteractiveOptions Interactive;
  std::string Description;
  bool HasDescription = false;
  std::string Issuer, IssuerPattern, Subject, SubjectPattern, Audience;
  bool HasAudience = false;
  std::string AudiencePattern;
  bool HasAudiencePattern = false;
  std::vector<std::string> ClaimPatterns;
  bool HasClaimPatterns = false;
  std::string IssuerKeys, Expiration;

  void AddFlags(cli::Command& cmd);
  // The flag checks, claim patterns included (before anything is sent).
  Status Validate() const;
  // Records which of the optional-value flags were given.
  void Complete(cli::Command& cmd);
  // Whether any flag changes the identity's relationship.
  bool ChangesRelationship() const;
};

}  // namespace zolva::options
