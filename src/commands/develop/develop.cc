// The `develop` command, its sub-commands and the family's pre-run hook.
#include "commands/develop/develop.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/rpc_status.h"
#include "cli/command.h"
#include "cli/flag.h"
#include "commands/develop/develop_commands.h"
#include "commands/develop/develop_init.h"
#include "commands/develop/develop_logins.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/output.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "develop/term/term.h"

namespace zolva::commands::develop {
namespace {

constexpr char kLong[] =
    "Open a resident development session on the Zolvane sandbox plane, or return to one.\n\n"
    "With no argument, or a directory, the directory's session is reattached when it has exactly one live session, "
    "and created when it has none; with several you pick one on a terminal, and under --non-interactive (or without "
    "a terminal) the candidates are listed and the command fails. A subdirectory of a checkout opens the whole "
    "repository with its history, and the shell starts in the subdirectory. A repository URL opens that repository "
    "at its default branch. A session name (OWNER/REPO/word-word, or the shorter REPO/word-word) or short id "
    "returns to that session.\n\n"
    "A directory is synced into the session when you attach: tracked and untracked files plus the checkout's "
    "history, so the session opens on exactly the tree you have, pushed or not. The environment comes from --env, "
    "else the tree's own .zolvane/develop.yaml (with the check or environment file its from: names, read from the "
    "working tree), else its .zolvane/ci.yaml, else (on a terminal) the default environment. Nothing is written into "
    "your tree: the session shows the document it was compiled from, read-only, at /etc/zolvane/session.yaml.\n\n"
    "With no flags a session reaches claude, the registry, your Zolvane identity at its narrow default (read, "
    "Checks and MCP capabilities at the session's organization), its own repository (origin), and every other "
    "GitHub remote of the checkout, for fetch and push. Anything else is asked about once: a fetch is remembered "
    "for the next session on the same group and repository, a push is for this session only. --with reaches "
    "further ahead of time, on a new session or an existing one; --with none leaves only the session's own "
    "repository. See zolva develop creds to read, revoke, or change a session's credentials.\n\n"
    "Once you connect your GitHub account (zolva develop github login), the sessions you create act on GitHub as "
    "you: every git and gh request such a session makes is served with your own GitHub account instead, whatever "
    "its github entry says, unless the group's policy bans it (user_github). A session keeps the GitHub identity it "
    "was created with. While your account is not connected, opening a new session says so in one line and goes "
    "ahead without it.\n\n"
    "--new, --name, --env, --check, --keep always, and --keep park each open a new session; given with a session "
    "name they are an error.\n\n"
    "Once you detach, a session keeps running while it is busy (a build, a download, or a Claude turn in progress) "
    "and parks after 10m quiet, for at most 24h after you last attached. --keep always keeps a new session running "
    "whether busy or not; --keep park parks a new session once its idle window ends, busy or not.\n\n"
    "While attached, Ctrl+] (or ~. at the start of a line) opens the session menu: detach, keep it running for a "
    "while, park it now, rename, credentials, status. Pressed twice Ctrl+] sends the session one Ctrl+]; ~? lists "
    "the escapes.\n\n"
    "The group sessions live under comes from --parent, $ZOLVA_SANDBOX_GROUP, or the configured default group, as "
    "a group ID or a name. With none of these, your organization is used when you can see only one; with several "
    "you pick one on a terminal, and under --non-interactive (or without a terminal) they are listed and the "
    "command fails. The control plane is $ZOLVA_SESSIONS_URL when set, and $ZOLVA_AUTH_TOKEN, when set, is the "
    "bearer token for it. claude's provider follows this machine's Claude Code: Vertex AI when Claude Code here is "
    "set to it (CLAUDE_CODE_USE_VERTEX) or when the develop.vertex.project config key is set (zolva config set "
    "develop.vertex.project PROJECT; develop.vertex.region, default global), else the Anthropic API when this "
    "machine has a Claude login or Zolvane holds one for you (zolva develop claude login), else Vertex AI in your "
    "Google credentials' project when they name one; the credential is pushed to the session's host.\n\n"
    "With --output json the session's facts are printed and no terminal is attached.";

constexpr char kExample[] =
    "  # Open or return to this directory's session\n"
    "  zolva develop\n\n"
    "  # Another directory, or a repository at its default branch\n"
    "  zolva develop ~/src/parser\n"
    "  zolva develop https://github.com/acme/parser\n\n"
    "  # Return by name or short id\n"
    "  zolva develop parser/brave-otter\n"
    "  zolva develop 3f9a2c1e\n\n"
    "  # A second session on this directory\n"
    "  zolva develop --new --name scratch\n\n"
    "  # The environment (each implies --new)\n"
    "  zolva develop --env ci-dev.yaml\n"
    "  zolva develop --env default\n"
    "  zolva develop --check lint\n\n"
    "  # Reach beyond the default (new or existing; stacks)\n"
    "  zolva develop --with github:org/other\n"
    "  zolva develop --with github:org/other+push\n"
    "  zolva develop --with all\n"
    "  zolva develop --with none\n\n"
    "  # Reach Google APIs as you (new or existing; or turn gcp on from the\n"
    "  # Credentials screen while attached)\n"
    "  zolva develop --with gcp\n\n"
    "  # Staying up\n"
    "  zolva develop --keep 8h\n"
    "  zolva develop --keep always\n"
    "  zolva develop --keep park";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }

Interactive& interactiveOf(developImpl& impl) { return impl; }

bool isTerminalFd(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool isTerminal(const printable::Writer& stream) { return isTerminalFd(stream.Descriptor()); }

cli::PositionalArgs maxArgs(int n) {
  return [n](cli::Command&, const cli::Args& args) -> Status {
    if (static_cast<int>(args.size()) <= n) return OkStatus();
    return zolva::Errorf("accepts at most {} arg(s), received {}", n, args.size());
  };
}

cli::PositionalArgs exactArgs(int n) {
  return [n](cli::Command&, const cli::Args& args) -> Status {
    if (static_cast<int>(args.size()) == n) return OkStatus();
    return zolva::Errorf("accepts {} arg(s), received {}", n, args.size());
  };
}

std::unique_ptr<cli::Command> withLoginCommands(std::unique_ptr<cli::Command> group, std::unique_ptr<cli::Command> login,
                                                std::unique_ptr<cli::Command> status,
                                                std::unique_ptr<cli::Command> logout) {
  for (auto* cmd : {login.get(), status.get(), logout.get()}) {
    cmd->disable_flags_in_use_line = true;
    cmd->args = exactArgs(0);
  }
  group->AddCommand(std::move(login));
  group->AddCommand(std::move(status));
  group->AddCommand(std::move(logout));
  return group;
}

std::string outputUse(const std::vector<std::string>& formats) {
  return fmt::format("[--output={}]", gotext::Join(formats, "|"));
}

void developImpl::banner(const std::string& line) {
  std::string text = line;
  if (engine && engine->Escape != 0 && engine->Escape != '~') {
    const std::string from = "~. → Credentials";
    std::string to = from;
    to[0] = engine->Escape;
    text = replaceAll(text, from, to);
  }
  tell(printable::Format("{}{}\n", gutter(), text));
}

style::Trusted developImpl::gutter() const {
  if (!look.On) return style::Trusted("  ");
  return look.Colour ? style::Trusted("  \x1b[2m│\x1b[0m ") : style::Trusted("  │ ");
}

void developImpl::tell(const std::string& text) { tell(style::Trusted::Cleaned(text)); }

void developImpl::tell(const style::Trusted& text) {
  saidTo() << text << std::flush;
  if (tty) (void)tty->Write(text.str());
}

std::string developImpl::wrapped(const std::string& text) const {
  auto size = term::Find(isTerminalFd(STDIN_FILENO), {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
  if (!size || size->Cols < 1) return text;
  return table::WrapText(text, size->Cols);
}

void developImpl::narrateNote(const std::string& note) {
  if (note.empty()) return;
  for (const std::string& piece : gotext::Split(note, "\n")) saidTo() << gutter() << piece << "\n";
  saidTo().flush();
}

namespace {

// The family's pre-run hook: the family object for whichever sub-command runs.
Status init(const std::shared_ptr<family>& fam, cli::Command& cmd) {
  Context ctx = cmd.GetContext();
  Impl base = NewImpl(ctx, cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  auto impl = std::make_unique<developImpl>(base);
  impl->setFormats({"json", "table"});
  fam->opts.FillFromEnv();
  cli::Flag* cache = cmd.Flags().Lookup("cache");
  fam->opts.CacheSet = cache && cache->changed;
  impl->opts = &fam->opts;
  impl->now = [] { return Now(); };
  impl->isTTY = isTerminalFd(STDIN_FILENO) && &cmd.InOrStdin() == &std::cin;
  developImpl* raw = impl.get();
  impl->selectName = [raw](std::vector<std::string>& names) { return raw->SelectString(names, false); };
  impl->SetAssumeYes(fam->opts.Yes);
  fam->impl = std::move(impl);
  return OkStatus();
}

// gRPC's "failed to connect to all addresses" names at most an address it
// resolved (or none), and a plane that never answered is named by address;
// the user chose a URL, so the error says which.
Status namingThePlane(Status st, const std::string& url) {
  if (st.ok()) return st;
  std::optional<RpcStatus> rpc = FindRpcStatus(st.error());
  if (!rpc || rpc->code != rpccode::kUnavailable) return st;
  if (rpc->message.find("failed to connect to all addresses") == std::string::npos &&
      !Is(st.error(), netidle::ErrNoAnswer()))
    return st;
  return Wrapf(st.error(), "cannot reach the sandbox plane at {}", url);
}

void nameThePlaneIn(cli::Command& cmd, const std::shared_ptr<family>& fam) {
  if (cmd.run) {
    cmd.run = [fam, run = std::move(cmd.run)](cli::Command& c, const cli::Args& args) {
      return namingThePlane(run(c, args), fam->opts.SandboxURL);
    };
  }
  for (const auto& child : cmd.Listing()) nameThePlaneIn(*child, fam);
}

}  // namespace

std::unique_ptr<cli::Command> Develop() {
  auto fam = std::make_shared<family>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Develop.Use({"[DIR|REPO|SESSION]", options::DevelopOptions::OpenUse(), "[--parent GROUP]",
                             "[--non-interactive]", outputUse({"json"})}),
      "Open a resident development session for a repository or a local directory.");
  cmd->aliases = reserved::Develop.Aliases();
  cmd->hidden = true;
  cmd->long_help = kLong;
  cmd->example = kExample;
  cmd->disable_flags_in_use_line = true;
  cmd->args = maxArgs(1);
  cmd->persistent_pre_run = [fam](cli::Command& c, const cli::Args&) { return init(fam, c); };
  cmd->run = [fam](cli::Command& c, const cli::Args& args) -> Status {
    return fam->impl->Open(c.GetContext(), args.empty() ? "" : args[0]);
  };
  fam->opts.AddPersistentFlags(*cmd);
  fam->opts.AddOpenFlags(*cmd);
  fam->opts.AddAttachFlags(*cmd);

  cmd->AddCommand(developList(fam));
  cmd->AddCommand(developAttach(fam));
  cmd->AddCommand(developCheck(fam));
  cmd->AddCommand(developCreds(fam));
  cmd->AddCommand(developClaude(fam));
  cmd->AddCommand(developGCP(fam));
  cmd->AddCommand(developGitHub(fam));
  cmd->AddCommand(developPolicy(fam));
  cmd->AddCommand(developRename(fam));
  cmd->AddCommand(developDelete(fam));
  cmd->AddCommand(developInit(fam));
  cmd->AddCommand(developAcceptTerms(fam));
  nameThePlaneIn(*cmd, fam);
  return cmd;
}

}  // namespace zolva::commands::develop
