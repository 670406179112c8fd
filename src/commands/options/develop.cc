/*
 * Registers the develop commands' flags on one DevelopOptions record and turns the raw text of
 * some of them into usable values. The Add...Flags methods bind flags to the record's fields by
 * address, so the record must outlive the command it is bound to. After parsing, ReadKeep splits
 * Keep into a duration and two switches, ReadCache settles Cache from the environment when the
 * flag was not given, and CheckRemoved refuses a retired flag. None of these calls another, so a
 * command has to run each one it depends on.
 */
#include "commands/options/develop.h"

#include <cstdlib>

#include "base/gotext.h"
#include "cli/command.h"
#include "cli/flag.h"
#include "frame/endpoint_check.h"

namespace zolva::options {
namespace {

// Also printed in ReadCache's refusal. The --cache help spells the name out again, so a rename has
// to touch both.
constexpr char kCacheEnv[] = "ZOLVA_DEVELOP_CACHE";
// Inclusive: ParseKeep accepts 24h itself and refuses anything longer. One refusal prints this
// value, but the other refusal and the --keep help write 24h by hand and must change with it.
constexpr Duration kMaxKeep = std::chrono::hours(24);

std::string env(const char* name) {
  // getenv returns null for an unset variable, and building a std::string from null is undefined,
  // hence the test. Unset and set-but-empty both come back as an empty string, so callers cannot
  // tell them apart.
  const char* v = std::getenv(name);
  return v ? v : "";
}

constexpr char kEnvHelp[] =
    "How the session's environment is chosen (implies --new). Three shapes: a PATH to a local workflow.v1 document "
    "(a value that contains a '/' or ends in .yaml) compiles that document in place of the tree's .zolvane/ci.yaml, "
    "recorded as authored; 'default' opens the fixed default environment (a shell with the everyday tools: bash, "
    "coreutils, make, curl, git, apk-tools, claude, gh, jq, ripgrep, less, vim, google-cloud-sdk, zolva); "
    "'generate' synthesizes one from the workspace with the hosted generation agent (directory form only for now). "
    "Whichever is used, nothing is written into the workspace: the session shows the document it was compiled from, "
    "read-only, at /etc/zolvane/session.yaml. Unset, the tree's own .zolvane/develop.yaml is used, else its "
    ".zolvane/ci.yaml; a tree with neither opens on 'default' on a terminal and is refused under --non-interactive.";

constexpr char kWithHelp[] =
    "What the session reaches beyond its defaults, on a new session or an existing one; repeatable and "
    "comma-separated, and entries stack. Entries: claude; the registry (by its host name); zolvane (your Zolvane "
    "identity); gcp (Google APIs as you, with this laptop's application default credentials sent while attached); "
    "github:OWNER/REPO[+push] (fetch another repository, +push to push to it too); github:OWNER/* or github:* "
    "(fetch only); all (the defaults plus github:* fetch, never gcp); none (only the session's own repository). An "
    "entry is written on the session, audited, approved on this laptop for this process, and remembered for the "
    "next session on the same group and repository. By default a session already reaches claude, the registry, "
    "your Zolvane identity at its narrow default, and every GitHub remote of the checkout for fetch and push.";

constexpr char kGitRemoteHelp[] =
    "For a directory, the git remote whose GitHub repository the session is on: its GitHub credentials are scoped "
    "to that repository and the guest can boot from its commit, so only the difference uploads. '-' uploads the "
    "directory on no repository (no github endpoint; the whole directory uploads). Unset, a checkout whose remotes "
    "name several repositories prompts on a terminal and uses origin's otherwise.";

constexpr char kAgentContextsHelp[] =
    "Run the session in agent contexts (experimental): the workspace is snapshotted around every command Claude "
    "Code runs, each Bash call reports what it changed with an undo handle, and the agent shell offers run, "
    "preview, undo and diff as tools. Implies --new.";

}  // namespace

void DevelopOptions::FillFromEnv() {
  // No flag is bound to SandboxURL, so it stays empty until this runs.
  SandboxURL = endpoints::FromEnvironment("ZOLVA_SESSIONS_URL", kDefaultSessionsURL);
}

void DevelopOptions::AddPersistentFlags(cli::Command& cmd) {
  auto& f = cmd.PersistentFlags();
  // The variable is read while the flag is being registered and becomes its default, so a change
  // to the environment after that has no effect.
  f.StringVar(&Instance, "parent", "", env("ZOLVA_SANDBOX_GROUP"),
              "The organization or folder (name or ID) the sessions live under. Defaults to $ZOLVA_SANDBOX_GROUP, "
              "then the default.group config value (env: ZOLVANE_DEFAULT_GROUP).");
  f.BoolVar(&NonInteractive, "non-interactive", "", false,
            "Never prompt. An ambiguous session reference is an error that lists the candidates.");
}

void DevelopOptions::AddOpenFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.BoolVar(&New, "new", "", false, "Open a new session even when one already exists for the directory or repository.");
  f.StringVar(&GitRemote, "git-remote", "", "", kGitRemoteHelp);
  f.StringVar(&Name, "name", "", "",
              "Display-name suffix for a new session (the <repo>/ prefix is kept). Generated when unset. Implies --new.");
  f.BoolVar(&AgentContexts, "agent-contexts", "", false, kAgentContextsHelp);
  (void)f.MarkHidden("agent-contexts");
  // The false registered here is not the final default: ReadCache overwrites Cache from the
  // environment unless CacheSet is true, so Cache is settled only after that call.
  f.BoolVar(&Cache, "cache", "", false,
            "Mount the build caches the session's environment names, read-only, from the repository's trunk, so "
            "builds start warm. --cache=true implies --new. Defaults to $ZOLVA_DEVELOP_CACHE (true or false) for a "
            "new session.");
  // True repeats the member initialiser in DevelopOptions; the two have to agree, or a record
  // would behave differently with and without its flags registered.
  f.BoolVar(&GitIdentity, "git-identity", "", true,
            "Author the session's commits as you: your git user.name and user.email go into the guest's global git "
            "config, unless the guest already sets them. --git-identity=false sends neither and implies --new.");
  (void)f.MarkHidden("git-identity");
  // Has to come before the lookup below, which finds --check only once it is registered.
  AddCheckFlags(cmd, &Check);
  // The help of --check on the develop command itself names its environment.
  if (cli::Flag* check = f.Lookup("check")) {
    // Only the help of --check is replaced, because here the check supplies an environment instead
    // of steps to run. --job keeps its own help.
    check->usage =
        "A check (in .zolvane/ci/ or .zolvane/ci.yaml) whose environment the session uses in place of the tree's "
        ".zolvane/develop.yaml. Unset, the session uses .zolvane/develop.yaml, else a .zolvane/ci.yaml's 'develop' "
        "check or inline environment. Implies --new.";
  }
  f.StringVar(&Env, "env", "", "", kEnvHelp);
  // Still registered, though hidden, so that an old command line reaches CheckRemoved and its
  // advice instead of failing as an unknown flag.
  f.StringVar(&RemovedConfig, "config", "", "", "Removed: pass the workflow document with --env FILE.");
  (void)f.MarkHidden("config");
  f.StringArrayVar(&With, "with", "", {}, kWithHelp);
}

void DevelopOptions::AddAttachFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  // The registered default is the empty string, not '~', so whoever reads Escape has to treat
  // empty as the default character.
  f.StringVar(&Escape, "escape", "", "",
              "Line-start escape character for an interactive attach (like ssh): '~.' opens the session menu, '~~' "
              "sends a literal '~', '~?' prints the escape help. Ctrl+] does what '~.' does from anywhere in a line; "
              "pressed twice it sends one Ctrl+]. Use 'none' to disable every escape, Ctrl+] included, and forward "
              "every byte raw. Defaults to '~'.");
  (void)f.MarkHidden("escape");
  f.BoolVar(&Clipboard, "clipboard", "", true,
            "Write text copied in the session (an OSC 52 copy from Claude Code, vim, tmux, or pbcopy/xclip/wl-copy "
            "in the guest) to this machine's clipboard; without a clipboard helper here (pbcopy, wl-copy, xclip or xsel) "
            "the copy goes to your terminal, which applies it only if configured to. --clipboard=false drops every "
            "copy. The session can never read this machine's clipboard; paste as usual.");
  (void)f.MarkHidden("clipboard");
  // Keep holds the text as typed. A bad value is refused in ReadKeep, not here, and KeepFor,
  // KeepAlways and KeepPark mean nothing before that call.
  f.StringVar(&Keep, "keep", "", "",
              "How the session is kept running once you detach. By default a new session keeps running while it is "
              "busy (a build, a download, or a Claude turn in progress) and parks after 10m quiet, for at most 24h "
              "after you last attached. A duration (up to 24h) answers the detach question ahead of time: the menu "
              "opens with 'Detach — keep running D' first and a shell exit keeps it running that long without "
              "asking. 'always' creates a new session that never parks; 'park' creates a new session that parks "
              "once its idle window ends, busy or not (both imply --new).");
}

void DevelopOptions::AddDeleteFlags(cli::Command& cmd) {
  cmd.LocalFlags().BoolVar(&Yes, "yes", "y", false, "Delete without confirmation.");
}

void DevelopOptions::AddListFlags(cli::Command& cmd) {
  cmd.LocalFlags().BoolVar(&Expired, "expired", "", false, "Also list your expired sessions.");
  cmd.LocalFlags().BoolVar(&All, "all", "a", false,
                      "List every owner's sessions in the group, with an OWNER column, instead of only your own. "
                      "Requires the permission to list other users' sessions in the group.");
}

// The string half of the result tells the cases apart. " 8h " is trimmed and gives 8h with an
// empty word, "park" gives zero with "park", and blank text gives zero with an empty word.
Result<std::tuple<Duration, std::string>> ParseKeep(const std::string& text) {
  std::string v = gotext::TrimSpace(text);
  if (v.empty()) return std::tuple<Duration, std::string>{Duration{}, ""};
  // Matched before the text is tried as a duration, exactly and in lower case, so "Park" falls
  // through and is refused as a bad duration.
  if (v == "park" || v == "always") return std::tuple<Duration, std::string>{Duration{}, v};
  auto d = ParseDuration(v);
  if (!d.ok()) return Errorf("--keep {}: want a duration such as 8h (up to 24h), always, or park", gotext::Quote(v));
  // Zero must be refused, since a zero duration with an empty word already means that nothing was
  // given.
  if (*d <= Duration{}) return Errorf("--keep {}: the duration must be above zero", v);
  if (*d > kMaxKeep) {
    return Errorf("--keep {}: the session keeps running for at most {}; for longer, --keep always", v,
                  FormatDuration(kMaxKeep));
  }
  return std::tuple<Duration, std::string>{*d, ""};
}

Status DevelopOptions::ReadKeep() {
  ZOLVA_ASSIGN_OR_RETURN(auto parsed, ParseKeep(Keep));
  auto& [d, word] = parsed;
  // Every success writes all three fields, so a second call leaves nothing behind from the first.
  // "8h" sets KeepFor and clears both switches; "always" gives a zero KeepFor and KeepAlways true.
  KeepFor = d;
  KeepAlways = word == "always";
  KeepPark = word == "park";
  return OkStatus();
}

Status DevelopOptions::ReadCache() {
  // CacheSet must be true for a typed --cache=false as well, or the environment would override it.
  // The variable is not read in that case, so a bad value in it goes unreported.
  if (CacheSet) return OkStatus();
  std::string v = env(kCacheEnv);
  // The match is exact, with no trimming or case folding: "1" and "TRUE" are refused, and Cache
  // then keeps its value.
  if (v.empty() || v == "false") {
    Cache = false;
  } else if (v == "true") {
    Cache = true;
  } else {
    return Errorf("{}={}: want true or false", kCacheEnv, gotext::Quote(v));
  }
  return OkStatus();
}

Status DevelopOptions::CheckRemoved() const {
  if (!RemovedConfig.empty()) return NewError("--config was removed: pass the workflow document with --env FILE");
  return OkStatus();
}

std::string DevelopOptions::OpenUse() {
  // Written by hand, so a newly registered flag does not appear here by itself. --keep comes from
  // AddAttachFlags, the others listed from AddOpenFlags.
  return "[--new] [--git-remote NAME] [--name WORD] [--check CHECK] [--env default|generate|FILE] "
         "[--with ENTRY[,ENTRY]...]... [--keep D|always|park]";
}

void AddCheckFlags(cli::Command& cmd, std::string* target) {
  auto& f = cmd.LocalFlags();
  f.StringVar(target, "check", "", "", "The check to run. Defaults to every check with steps, in document order.");
  f.StringVar(target, "job", "", "", "Alias for --check.");
  (void)f.MarkHidden("job");
  // Both flags write to one string, so without this the later of the two would silently replace
  // the earlier.
  cmd.MarkFlagsMutuallyExclusive({"check", "job"});
}

}  // namespace zolva::options
