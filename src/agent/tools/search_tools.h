// Tools that reach beyond the user's files and engine: the organization's
// registry (repositories and tags), a web search, and a question to the
// person at the terminal.
#pragma once

#include <string>

#include "agent/tools/tool.h"
#include "platform/connection/connection.h"

namespace zolva::platform::registryv1 {
class Clients;
}  // namespace zolva::platform::registryv1

namespace zolva::agent::tools {

// The two registry tools: the session's organization and its registry.
class RegistrySearchTool : public Tool {
 public:
  RegistrySearchTool(std::string group_id, RegistryClientPtr client)
      : groupID_(std::move(group_id)), client_(std::move(client)) {}

 protected:
  std::string groupID_;
  RegistryClientPtr client_;
};

class SearchRegistryTool : public RegistrySearchTool {
 public:
  using RegistrySearchTool::RegistrySearchTool;
  std::string Name() const override { return "search_registry"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

class SearchImageTagsTool : public RegistrySearchTool {
 public:
  using RegistrySearchTool::RegistrySearchTool;
  std::string Name() const override { return "search_image_tags"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
};

// The registry v1 bundle behind RegistryClient; every call goes through
// the connection's wrapper (credential, identity metadata).
RegistryClientPtr NewRegistryClient(platform::connection::ConnectionPtr conn, platform::registryv1::Clients& clients);

bool repoMatchesQuery(const std::string& name, const std::string& query);
std::string cleanDescription(std::string text);

inline constexpr const char* kSearchAPIKeyEnv = "BRAVE_SEARCH_API_KEY";
inline constexpr const char* kDefaultSearchURL = "https://api.search.brave.com/res/v1/web/search";
inline constexpr const char* kSearchSignUpURL = "https://api-dashboard.search.brave.com/register";

class WebSearchTool : public Tool {
 public:
  WebSearchTool(std::string api_key, std::string search_url = kDefaultSearchURL)
      : apiKey_(std::move(api_key)), searchURL_(std::move(search_url)) {}
  std::string Name() const override { return "web_search"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;
  void SetSearchURL(std::string url) { searchURL_ = std::move(url); }

 private:
  std::string apiKey_, searchURL_;
};

// Asks on standard error and reads standard input, a line at a time and
// without reading past it; stops waiting when the call's context ends.
class TerminalInputHandler : public InputHandler {
 public:
  TerminalInputHandler(int in_fd, std::ostream* out) : in_(in_fd), out_(out) {}
  Result<std::string> Prompt(const Context& ctx, const std::string& question,
                             const std::vector<std::string>& suggestions, const std::string& context) override;

 private:
  int in_;
  std::ostream* out_;
};

// Asks through the process-wide user-input function when one is installed
// (the terminal interface), else through `fallback`.
class AskUserTool : public Tool {
 public:
  explicit AskUserTool(InputHandlerPtr fallback) : handler_(std::move(fallback)) {}
  std::string Name() const override { return "ask_user"; }
  std::string Description() const override;
  std::string Parameters() const override;
  Result<std::string> Execute(const Context& ctx, std::string_view args) override;

 private:
  InputHandlerPtr handler_;
};

}  // namespace zolva::agent::tools
