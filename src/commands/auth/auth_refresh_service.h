// The service managers behind `auth configure-refresh-service`: a systemd
// user unit on Linux and a launchd agent on macOS, each running the running
// program's `auth login --refresh-all` (or `--refresh-only` with the chosen
// audiences) and restarted when it fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zolva {
class Interactive;
}

namespace zolva::commands::authfamily {

class serviceBackend {
 public:
  virtual ~serviceBackend() = default;
  // Installs or rewrites the service; no audiences: every cached token.
  virtual Status Install(const std::vector<std::string>& audiences) = 0;
  virtual void SetAssumeYes(bool yes) = 0;
  virtual Status Uninstall() = 0;
};

// Runs a service manager's command (systemctl, launchctl); replaceable so
// tests see the calls instead of a real manager.
using ServiceRunner = std::function<Status(const std::vector<std::string>& argv)>;
ServiceRunner SetServiceRunner(ServiceRunner runner);

// The backend for `os` ("linux", "darwin", ...), or the code-3 error.
Result<std::unique_ptr<serviceBackend>> newServiceBackend(Interactive& in, std::string_view os);
// The running system's name in lower case.
std::string_view currentOS();

// The first audience that cannot be passed on safely, refused.
std::optional<std::string> invalidRefreshAudience(const std::vector<std::string>& audiences);

// The variables the service runs with (names and values): the
// configuration file and the endpoints of the run that installed it
// (config::ChildEnvironment), so that it refreshes at the platform the
// user chose.
using ServiceEnvironment = std::vector<std::pair<std::string, std::string>>;
// The first variable whose name or value a manager's file cannot hold as it
// stands (a control character, a line break), refused by name.
std::optional<std::string> invalidServiceEnvironment(const ServiceEnvironment& environment);

// The texts written, for the tests and the backends alike.
std::vector<std::string> refreshArguments(const std::vector<std::string>& audiences);
std::string systemdUnit(const std::string& executable, const std::vector<std::string>& audiences,
                        const ServiceEnvironment& environment = {});
std::string launchdAgent(const std::string& executable, const std::vector<std::string>& audiences,
                         const std::string& logDir, const ServiceEnvironment& environment = {});
inline constexpr char kSystemdUnitName[] = "zolva-token-refresh.service";
inline constexpr char kLaunchdLabel[] = "dev.zolvane.token-refresh";

}  // namespace zolva::commands::authfamily
