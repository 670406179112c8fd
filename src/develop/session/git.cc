#include "develop/session/git.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/gopath.h"
#include "base/gotext.h"
#include "frame/subprocess.h"

namespace zolva::develop {
namespace {

namespace fs = std::filesystem;

zolva::Result<std::string> runGitProgram(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  if (!dir.empty()) argv.insert(argv.end(), {"-C", dir});
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  subprocess::Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  auto status = subprocess::Run(argv, io);
  std::string joined = gotext::Join(args, " ");
  if (!status) return Wrapf(status.error(), "git {}", joined);
  if (*status != 0) {
    std::string text = gotext::TrimSpace(err);
    if (!text.empty()) return Errorf("git {}: {}", joined, text);
    return Errorf("git {}: exit status {}", joined, *status);
  }
  return gotext::TrimSpace(out);
}

// Some folder from dir up to the file-system root holds a ".git" entry.
bool insideGitTree(const fs::path& dir) {
  for (fs::path p = dir;; p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p / ".git", ec)) return true;
    if (p == p.parent_path()) return false;
  }
}

}  // namespace

zolva::Result<std::string> Git::run(const Context& ctx, const std::string& dir,
                                    const std::vector<std::string>& args) const {
  if (Run) return Run(ctx, dir, args);
  return runGitProgram(dir, args);
}

zolva::Result<std::string> NormalizeRepository(const std::string& address) {
  std::string a = address;
  size_t colon = a.find(':');
  if (gotext::HasPrefix(a, "git@") && colon != std::string::npos && a.substr(0, colon).find('/') == std::string::npos)
    a = "https://" + a.substr(4, colon - 4) + "/" + a.substr(colon + 1);
  if (a.find("://") == std::string::npos) a = "https://" + a;
  std::string rest = a.substr(a.find("://") + 3);
  size_t slash = rest.find('/');
  std::string host = gotext::ToLower(rest.substr(0, slash));
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (size_t port = host.find(':'); port != std::string::npos) host = host.substr(0, port);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (gotext::HasSuffix(path, ".git")) path.resize(path.size() - 4);
  if (host.empty() || path.find('/') == std::string::npos)
    return Errorf("{} names no repository (want host/owner/name)", gotext::Quote(address));
  return "https://" + host + "/" + path;
}

zolva::Result<Ref> Git::Local(const Context& ctx, Ref ref) const {
  if (ref.Kind != Ref::kDirectory) {
    static const char* kinds[] = {"handle", "repository", "directory"};
    return Errorf("ref {} is a {}, not a directory", gotext::Quote(ref.Dir),
                  ref.Kind >= 0 && ref.Kind <= 2 ? kinds[ref.Kind] : "reference");
  }
  std::error_code ec;
  fs::path abs = fs::absolute(ref.Dir, ec);
  if (ec) return Errorf("resolving {}: {}", ref.Dir, ec.message());
  struct stat st;
  if (::stat(abs.c_str(), &st) != 0) return Errorf("directory {}: {}", abs.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Errorf("{} is not a directory", abs.string());
  ref.Dir = abs.lexically_normal().string();
  if (ref.Dir.size() > 1 && ref.Dir.back() == '/') ref.Dir.pop_back();
  auto top = run(ctx, ref.Dir, {"rev-parse", "--show-toplevel"});
  if (!top) {
    if (!insideGitTree(abs)) return ref;
    return Wrapf(top.error(), "reading the checkout at {}", ref.Dir);
  }
  if (top->empty()) return ref;
  ref.Toplevel = gopath::Clean(*top);
  if (auto origin = run(ctx, ref.Toplevel, {"config", "--get", "remote.origin.url"}); origin && !origin->empty()) {
    ref.Origin = *origin;
    if (auto repo = NormalizeRepository(*origin);
        repo && gotext::HasPrefix(*repo, std::string("https://") + kGitHubWebHost + "/")) {
      ref.Repository = *repo;
      ref.Remote = "origin";
    }
  }
  if (auto head = run(ctx, ref.Toplevel, {"rev-parse", "HEAD"})) ref.Revision = *head;
  return ref;
}

}  // namespace zolva::develop
