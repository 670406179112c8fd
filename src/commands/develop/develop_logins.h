// What the develop family's outside logins share: the addresses they use
// (settings, which tests point at fakes), their fixed errors, and the small
// text helpers of their views and tables.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "commands/develop/develop_commands.h"

namespace zolva::develop::logins {}

namespace zolva::commands::develop {

struct githubInstallNeed;

namespace lg = ::zolva::develop::logins;

struct loginSettings {
  // The vendor's OAuth pages for Claude Code, and its public client id.
  std::string claudeAuthorize = "https://claude.com/cai/oauth/authorize";
  std::string claudeRedirect = "https://platform.claude.com/oauth/code/callback";
  std::string claudeClientID = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
  std::string googleAuthorize = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string googleCloudScope = "https://www.googleapis.com/auth/cloud-platform";
  // GitHub's web host (install and settings pages) and its REST API base.
  std::string githubWebHost = "github.com";
  std::string githubAPI = "https://api.github.com";
};
loginSettings& logins();

const Error& ErrClaudeNotHeld();
const Error& ErrClaudeLoginTimeout();
const Error& ErrGoogleNotHeld();
const Error& ErrGoogleNotEnabled();
const Error& ErrGitHubNotConnecting();

// The gRPC status of the error is `code`.
bool isCode(const Error& err, int code);
// "<a>: <b>", wrapping both.
Error bothOf(Error a, Error b);

std::string claudeAuthorizeURL(const std::string& state, const std::string& verifier);
std::string googleAuthorizeURL(const std::string& clientID, const std::string& redirectURI, const std::string& state,
                               const std::string& verifier);
Error googleConsentError(const std::string& value, const std::string& clientID);
std::string githubAppName(const std::string& slug);
std::string githubAccountName(const githubInstallNeed& need);
// GitHub's answer about a repository's visibility (0 unknown, 1 public, 2
// private), asked anonymously of the REST API at `apiBase`.
int githubRepoVisibility(const Context& ctx, const std::string& apiBase, const std::string& owner,
                         const std::string& name);
// The statements of the legal texts the given documents belong to.
std::vector<std::string> termsStatements(const std::vector<std::string>& documentIDs);

std::unique_ptr<cli::Command> developClaude(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developGCP(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developGitHub(std::shared_ptr<family> fam);
std::unique_ptr<cli::Command> developAcceptTerms(std::shared_ptr<family> fam);

}  // namespace zolva::commands::develop
