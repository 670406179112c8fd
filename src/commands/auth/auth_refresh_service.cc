#include "commands/auth/auth_refresh_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/dir_read.h"
#include "base/files.h"
#include "base/sanitize.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "base/subprocess.h"
#include "frame/zolverr.h"
#include "libraries/nuget/merge.h"
#include "signin/tokens/credential_provider.h"

namespace zolva::commands::authfamily {

namespace {

Status runManager(const std::vector<std::string>& argv) {
  std::string out, err;
  subprocess::Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  io.errTail = style::kChildTextCap;
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program manager, subprocess::Find(argv.front()));
  Result<int> status = subprocess::Run(manager, std::vector<std::string>(argv.begin() + 1, argv.end()), io);
  if (!status.ok()) return status.error();
  if (*status != 0) {
    std::string shown;
    for (const std::string& a : argv) shown += (shown.empty() ? "" : " ") + a;
    return Errorf("{} failed (exit status {}): {}", shown, *status, style::ChildText(err.empty() ? out : err));
  }
  return OkStatus();
}

ServiceRunner& runner() {
  static ServiceRunner r = runManager;
  return r;
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// One word of ExecStart: systemd's specifiers escaped everywhere, its
// variables in the arguments (the program path is not expanded), quoted
// when it holds a blank.
std::string systemdWord(const std::string& word, bool argument = true) {
  std::string out;
  bool quote = word.empty() || word.find_first_of(" \t\"'\\") != std::string::npos;
  for (char c : word) {
    if (c == '%') out += "%%";
    else if (c == '$' && argument) out += "$$";
    else if (quote && (c == '"' || c == '\\')) out += std::string("\\") + c;
    else out += c;
  }
  return quote ? "\"" + out + "\"" : out;
}

// The run's configuration file and endpoints, refused by name when one
// cannot be written into the service's file as it stands.
Result<ServiceEnvironment> serviceEnvironment() {
  ServiceEnvironment env = config::ChildEnvironment();
  if (auto bad = invalidServiceEnvironment(env))
    return Errorf("cannot pass {} to the service: its value holds a control character", *bad);
  return env;
}

std::string executablePath() {
  // The running program by absolute path, never whatever PATH finds first.
  return credentials::RunningExecutable();
}

class systemdBackend : public serviceBackend {
 public:
  explicit systemdBackend(Interactive& in) : in_(in) {}

  Status Install(const std::vector<std::string>& audiences) override {
    std::string exe = executablePath();
    if (exe.empty()) return NewError("cannot find the running program's path");
    ZOLVA_ASSIGN_OR_RETURN(std::string dir, unitDir());
    ZOLVA_RETURN_IF_ERROR(files::MkdirAllConfined(dir, 0755, files::Confinement::UserOwn()));
    ZOLVA_ASSIGN_OR_RETURN(ServiceEnvironment env, serviceEnvironment());
    std::string path = dir + "/" + kSystemdUnitName;
    ZOLVA_RETURN_IF_ERROR(
        files::WriteFileAtomic(path, systemdUnit(exe, audiences, env), 0644, files::Confinement::UserOwn()));
    ZOLVA_RETURN_IF_ERROR(runner()({"systemctl", "--user", "daemon-reload"}));
    ZOLVA_RETURN_IF_ERROR(runner()({"systemctl", "--user", "enable", kSystemdUnitName}));
    // A rewritten unit takes effect only on a restart.
    ZOLVA_RETURN_IF_ERROR(runner()({"systemctl", "--user", "restart", kSystemdUnitName}));
    in_.Infof("Installed the token refresh service {} ({}).\n", kSystemdUnitName, path);
    return OkStatus();
  }
  void SetAssumeYes(bool yes) override { in_.SetAssumeYes(yes); }
  Status Uninstall() override {
    ZOLVA_ASSIGN_OR_RETURN(std::string dir, unitDir());
    std::string path = dir + "/" + kSystemdUnitName;
    if (!in_.AssumeYes()) {
      ZOLVA_ASSIGN_OR_RETURN(bool yes, in_.ConfirmationPrompt(
                                           "This stops the token refresh service and removes " + path + ".", "n", 3));
      if (!yes) return OkStatus();
    }
    ZOLVA_RETURN_IF_ERROR(runner()({"systemctl", "--user", "disable", "--now", kSystemdUnitName}));
    if (Status removed = files::RemoveConfined(path, files::Confinement::UserOwn()); !removed.ok())
      return Wrapf(NewError(std::strerror(files::ErrnoOf(removed.error()))), "removing {}", path);
    ZOLVA_RETURN_IF_ERROR(runner()({"systemctl", "--user", "daemon-reload"}));
    in_.Infof("Removed the token refresh service {}.\n", kSystemdUnitName);
    return OkStatus();
  }

 private:
  static Result<std::string> unitDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/systemd/user";
    std::string home = homeDir();
    if (home.empty()) return NewError("cannot find the home directory: $HOME is not set");
    return home + "/.config/systemd/user";
  }
  Interactive& in_;
};

class launchdBackend : public serviceBackend {
 public:
  explicit launchdBackend(Interactive& in) : in_(in) {}

  Status Install(const std::vector<std::string>& audiences) override {
    std::string exe = executablePath();
    if (exe.empty()) return NewError("cannot find the running program's path");
    std::string home = homeDir();
    if (home.empty()) return NewError("cannot find the home directory: $HOME is not set");
    ZOLVA_ASSIGN_OR_RETURN(ServiceEnvironment env, serviceEnvironment());
    std::string dir = home + "/Library/LaunchAgents", logs = home + "/Library/Logs";
    ZOLVA_RETURN_IF_ERROR(files::MkdirAllConfined(dir, 0755, files::Confinement::UserOwn()));
    ZOLVA_RETURN_IF_ERROR(files::MkdirAllConfined(logs, 0755, files::Confinement::UserOwn()));
    std::string path = plistPath(home);
    std::string domain = "gui/" + std::to_string(::getuid());
    // bootout of an agent not loaded fails; that is the first install.
    (void)runner()({"launchctl", "bootout", domain + "/" + kLaunchdLabel});
    ZOLVA_RETURN_IF_ERROR(
        files::WriteFileAtomic(path, launchdAgent(exe, audiences, logs, env), 0644, files::Confinement::UserOwn()));
    ZOLVA_RETURN_IF_ERROR(runner()({"launchctl", "bootstrap", domain, path}));
    in_.Infof("Installed the token refresh agent {} ({}).\n", kLaunchdLabel, path);
    return OkStatus();
  }
  void SetAssumeYes(bool yes) override { in_.SetAssumeYes(yes); }
  Status Uninstall() override {
    std::string home = homeDir();
    if (home.empty()) return NewError("cannot find the home directory: $HOME is not set");
    std::string path = plistPath(home);
    if (!in_.AssumeYes()) {
      ZOLVA_ASSIGN_OR_RETURN(bool yes, in_.ConfirmationPrompt(
                                           "This stops the token refresh agent and removes " + path + ".", "n", 3));
      if (!yes) return OkStatus();
    }
    (void)runner()({"launchctl", "bootout", "gui/" + std::to_string(::getuid()) + "/" + kLaunchdLabel});
    if (Status removed = files::RemoveConfined(path, files::Confinement::UserOwn()); !removed.ok())
      return Wrapf(NewError(std::strerror(files::ErrnoOf(removed.error()))), "removing {}", path);
    in_.Infof("Removed the token refresh agent {}.\n", kLaunchdLabel);
    return OkStatus();
  }

 private:
  static std::string plistPath(const std::string& home) {
    return home + "/Library/LaunchAgents/" + kLaunchdLabel + ".plist";
  }
  Interactive& in_;
};

}  // namespace

ServiceRunner SetServiceRunner(ServiceRunner r) {
  ServiceRunner old = runner();
  runner() = std::move(r);
  return old;
}

std::string_view currentOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

Result<std::unique_ptr<serviceBackend>> newServiceBackend(Interactive& in, std::string_view os) {
  if (os == "linux") return std::unique_ptr<serviceBackend>(std::make_unique<systemdBackend>(in));
  if (os == "darwin") return std::unique_ptr<serviceBackend>(std::make_unique<launchdBackend>(in));
  std::string name(os);
  return zolverr::New(Errorf("unsupported platform \"{}\"", name), zolverr::kCodeConfig,
                      "configure-refresh-service is only supported on Linux (systemd) and macOS (launchd), not " + name);
}

std::optional<std::string> invalidRefreshAudience(const std::vector<std::string>& audiences) {
  for (const std::string& a : audiences)
    if (a.find_first_of(", \t\n\"'") != std::string::npos) return a;
  return std::nullopt;
}

std::optional<std::string> invalidServiceEnvironment(const ServiceEnvironment& environment) {
  auto plainName = [](const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  for (const auto& [name, value] : environment)
    if (!plainName(name) || std::any_of(value.begin(), value.end(), control)) return name;
  return std::nullopt;
}

namespace {

// One assignment of Environment=, quoted: systemd's specifiers escaped, the
// quote and the backslash escaped inside the quotes.
std::string systemdAssignment(const std::string& name, const std::string& value) {
  std::string out = "\"" + name + "=";
  for (char c : value) {
    if (c == '%') out += "%%";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> refreshArguments(const std::vector<std::string>& audiences) {
  std::vector<std::string> args{"auth", "login"};
  if (audiences.empty()) {
    args.push_back("--refresh-all");
    return args;
  }
  args.push_back("--refresh-only");
  for (const std::string& a : audiences) args.push_back("--audience=" + a);
  return args;
}

std::string systemdUnit(const std::string& executable, const std::vector<std::string>& audiences,
                        const ServiceEnvironment& environment) {
  std::string exec = systemdWord(executable, false);
  for (const std::string& a : refreshArguments(audiences)) exec += " " + systemdWord(a);
  std::string variables;
  for (const auto& [name, value] : environment) variables += "Environment=" + systemdAssignment(name, value) + "\n";
  return "[Unit]\n"
         "Description=Keeps Zolvane tokens refreshed\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n" +
         variables +
         "ExecStart=" + exec + "\n"
         "Restart=on-failure\n"
         "RestartSec=30\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::string launchdAgent(const std::string& executable, const std::vector<std::string>& audiences,
                         const std::string& logDir, const ServiceEnvironment& environment) {
  auto str = [](const std::string& s) { return "    <string>" + nuget::EscapeAttr(s) + "</string>\n"; };
  std::string args = str(executable);
  for (const std::string& a : refreshArguments(audiences)) args += str(a);
  std::string variables;
  if (!environment.empty()) {
    variables = "  <key>EnvironmentVariables</key>\n  <dict>\n";
    for (const auto& [name, value] : environment)
      variables += "    <key>" + nuget::EscapeAttr(name) + "</key>\n" + str(value);
    variables += "  </dict>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>" + std::string(kLaunchdLabel) + "</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n" + args +
         "  </array>\n" +
         variables +
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "  <key>KeepAlive</key>\n"
         "  <dict>\n"
         "    <key>SuccessfulExit</key>\n"
         "    <false/>\n"
         "  </dict>\n"
         "  <key>ThrottleInterval</key>\n"
         "  <integer>30</integer>\n"
         "  <key>StandardErrorPath</key>\n"
         "  <string>" + nuget::EscapeAttr(logDir + "/zolva-token-refresh.log") + "</string>\n"
         "</dict>\n"
         "</plist>\n";
}

}  // namespace zolva::commands::authfamily
