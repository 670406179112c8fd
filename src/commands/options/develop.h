// The develop family's flags: one record shared by every develop command,
// the rules that read --keep and $ZOLVA_DEVELOP_CACHE, and the --check flag
// that `develop check` shares.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "base/duration.h"
#include "base/result.h"

namespace zolva::cli {
class Command;
}  // namespace zolva::cli

namespace zolva::options {

// The sessions control plane unless $ZOLVA_SESSIONS_URL names another.
inline constexpr char kDefaultSessionsURL[] = "https://sessions.sandbox.zolvane.dev";

struct DevelopOptions {
  std::string SandboxURL;
  std::string Instance;
  bool NonInteractive = false;
  std::string Escape;
  bool Clipboard = true;
  bool New = false;
  std::string Keep;
  Duration KeepFor{};
  bool KeepAlways = false;
  bool KeepPark = false;
  bool AgentContexts = false;
  bool Cache = false;
  bool CacheSet = false;
  bool GitIdentity = true;
  std::string GitRemote;
  std::string Name;
  std::string Check;
  std::string Env;
  std::string RemovedConfig;
  std::vector<std::string> With;
  bool Yes = false;
  bool All = false;
  bool Expired = false;

  void FillFromEnv();
  void AddPersistentFlags(cli::Command& cmd);
  void AddOpenFlags(cli::Command& cmd);
  void AddAttachFlags(cli::Command& cmd);
  void AddDeleteFlags(cli::Command& cmd);
  void AddListFlags(cli::Command& cmd);
  // KeepFor, KeepAlways and KeepPark from Keep; unchanged on an error.
  Status ReadKeep();
  // Cache from $ZOLVA_DEVELOP_CACHE unless --cache was given.
  Status ReadCache();
  // The removed --config flag.
  Status CheckRemoved() const;
  // "[--new] [--git-remote NAME] ... [--keep D|always|park]".
  static std::string OpenUse();
};

// --keep: (0, "", ok) for nothing, (0, "park"|"always") for the words, else a
// duration above zero and at most 24 h.
Result<std::tuple<Duration, std::string>> ParseKeep(const std::string& text);

// --check with its hidden alias --job, mutually exclusive.
void AddCheckFlags(cli::Command& cmd, std::string* target);

}  // namespace zolva::options
