/*
 * Locates the container CLI, derives its short name and runs commands while capturing their
 * output. ResolveCLI finds the path, cliDisplayName reduces it to a name, and isPodman and cliName
 * build on that name. runCommand adds the condensed standard error to a failed exit. No result is
 * cached here.
 */
#include "agent/engine/cli.h"

#include <cctype>
#include <cstdlib>

#include "agent/engine/process.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "base/subprocess.h"

namespace zolva::agent::docker {
namespace {

// Cuts `text` to `limit` code points of UTF-8, adding "…" when it was longer.
std::string cutRunes(const std::string& text, size_t limit) {
  size_t runes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted, so the cut falls before
    // a character's first byte. With a limit of 3, "abcd" gives "abc…" and "abc" is unchanged.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (runes == limit) return text.substr(0, i) + "…";
    ++runes;
  }
  return text;
}

}  // namespace

// The program's one lookup: PATH's absolute entries only, so a checkout's
// own docker (node_modules/.bin, or an empty entry) is never the engine's.
Result<std::string> LookPath(const std::string& name) { return subprocess::LookPath(name); }

Result<std::string> ResolveCLI() {
  const char* wanted = std::getenv(kContainerCLIEnv);
  // A variable that is set but empty counts as unset.
  if (wanted && *wanted) {
    auto found = LookPath(wanted);
    // A CLI the user named but that isn't found is an error; falling back would run another
    // program than the one asked for.
    if (!found.ok()) {
      return WrapText(found.error(), fmt::format("container CLI from {}={} not found: {}", kContainerCLIEnv,
                                                 gotext::Quote(wanted), found.error().Message()));
    }
    return found;
  }
  // The first name found wins, so docker is preferred when podman is installed too.
  for (const char* name : {"docker", "podman", "podman-remote"}) {
    auto found = LookPath(name);
    if (found.ok()) return found;
  }
  return Errorf("no container CLI found on PATH: install docker or podman, or set {} to a docker-compatible CLI",
                kContainerCLIEnv);
}

std::string cliDisplayName(const std::string& path) {
  // Both separators are accepted, so "C:\tools\docker.exe" gives "docker".
  size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (gotext::HasSuffix(base, ".exe")) base.resize(base.size() - 4);
  return base;
}

bool isPodman(const std::string& path) {
  std::string name = cliDisplayName(path);
  // The prefix test also accepts longer names such as "podman-remote-static".
  return name == "podman" || gotext::HasPrefix(name, "podman-remote");
}

std::string cliName() {
  auto cli = ResolveCLI();
  return cli.ok() ? cliDisplayName(*cli) : "docker";
}

// Joins the words with single spaces, so "a\n\n  b" becomes "a b". This comes before newlines are
// stripped, which could otherwise run two words together.
std::string stderrSummary(const std::string& stderr_bytes) {
  std::string words;
  size_t i = 0;
  while (i < stderr_bytes.size()) {
    while (i < stderr_bytes.size() && std::isspace(static_cast<unsigned char>(stderr_bytes[i]))) ++i;
    size_t start = i;
    while (i < stderr_bytes.size() && !std::isspace(static_cast<unsigned char>(stderr_bytes[i]))) ++i;
    if (i > start) {
      if (!words.empty()) words += ' ';
      words.append(stderr_bytes, start, i - start);
    }
  }
  return cutRunes(style::SanitizeStripNewlines(words), 256);
}

Result<std::string> runCommand(const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  Captured run = RunCaptured(ctx, argv);
  if (!run.status.ok()) {
    std::string summary = stderrSummary(run.err);
    // Only a program that ran and exited with a failure gets its standard error appended; other
    // failures keep their own message.
    if (run.status.error().As<ExitError>() && !summary.empty()) {
      return WrapText(run.status.error(), run.status.error().Message() + ": " + summary);
    }
    return run.status.error();
  }
  return gotext::TrimSpace(run.out);
}

}  // namespace zolva::agent::docker
