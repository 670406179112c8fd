// The configuration store: built-in defaults, the user's own YAML file, the
// few keys a working folder's zolva/config.yaml may lay over it, ZOLVANE_*
// environment variables, five bound flags and values changed while the
// program runs, merged in that order of rising precedence and handed out as
// one typed record. One store per process; Init reads the files once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/duration.h"
#include "base/result.h"

namespace zolva::cli {
struct Flag;
}

namespace zolva::config {

struct AuthConfig {
  std::string Mode;
};

struct DefaultConfig {
  Duration ActiveWithin{};
  bool Autoclose = false;
  std::string AutocloseTimeout;
  std::string Group;
  std::string LogLevel;
  std::string IdentityProvider;
  std::string OrganizationName;
  bool SkipAutoLogin = false;
  bool SkipVersionCheck = false;
  std::string SocialLogin;
  bool UseRefreshToken = false;
  std::string URLOpener;
};

struct DevelopVertex {
  std::string Project;
  std::string Region;
};

struct DevelopConfig {
  DevelopVertex Vertex;
};

struct Color {
  std::string Fail, Pass, Warn, Info, Highlight, Secondary, Special;
};

struct OutputConfig {
  config::Color Color;
  bool Silent = false;
};

struct PlatformConfig {
  std::string API, Audience, Console, Issuer, Registry;
};

struct Config {
  AuthConfig Auth;
  DefaultConfig Default;
  DevelopConfig Develop;
  OutputConfig Output;
  PlatformConfig Platform;
};

// One key's value as Get sees it: text, or a boolean for boolean keys.
using Setting = std::variant<std::string, bool>;

struct InitResult {
  Error warning;  // the repairs made (code 3), only on the first call
  Error hard;     // the file could not be used; no command should run
};

// Reads the user's own file, named by `path` (empty: the first of the
// user's candidate folders that holds one), lays the overlay keys of the
// working folder's file over it (every other key there is ignored, named in
// the warning, and a file there that does not parse is ignored whole, with
// the warning naming why) and validates the merged values. A named file replaces the
// search, except that naming the working folder's file reads it as the
// overlay it always is. Does its work once per process.
InitResult Init(const std::string& path);
bool Initialized();

// The current record. Aborts when called before Init; Decode returns that
// error. A value SettingRefusal refuses holds its key's default here: only
// the commands that mend the file may read the record while one stands.
Config Values();
Result<Config> Decode();

// A key of the record (case-insensitive); nothing when it names no leaf.
std::optional<Setting> Get(std::string_view key);
// Changes the key for the rest of the run; refused (and undone) when the
// whole configuration then fails validation.
Status Set(std::string_view key, std::string_view value);
// Back to the built-in default, else the empty value.
Status Unset(std::string_view key);

// File operations. Save, Write and SaveDefaults write OwnFile(path); Save
// writes the record without anything of the working folder's file. The
// key-by-key edits write KeyFile(path). A file is rewritten in place,
// created owner-only in owner-only folders.
Status Save(const std::string& path);
Status SaveKey(const std::string& path, std::string_view key);
Status SaveKeyValue(const std::string& path, std::string_view key, std::string_view text);
Status UnsetKey(const std::string& path, std::string_view key);
Status Write(std::string_view bytes, const std::string& path);
Status SaveDefaults(const std::string& path);
// The bytes Save would write.
Result<std::string> MarshalYaml();
// Deletes the candidate files; returns the failures.
std::vector<Error> Reset();

Result<std::string> DefaultFile();
std::vector<std::string> DefaultConfigPaths();
// The user's own file, named or found; empty when there is none.
std::string FileUsed();
// The working folder's zolva/config.yaml when it was laid over the user's
// own file (it comes from whatever checkout the user stands in); empty
// when none was.
std::string OverlayFile();
bool LoadedFromCurrentDir();
// Whether the working folder's file may set the key: default.group,
// default.active-within, default.autoclose, default.autoclose-timeout,
// default.log-level and the output keys.
bool IsOverlayKey(std::string_view key);
// The user's own file a whole file is written to: `named` (--config or
// ZOLVA_CONFIG) unless it is empty or the working folder's file, else
// DefaultFile.
Result<std::string> OwnFile(const std::string& named);
// The file a change of one key goes to, always the user's own: `named` as
// for OwnFile, else FileUsed, else DefaultFile. A checkout's file is never
// edited by the program.
Result<std::string> KeyFile(const std::string& named);
// Whether the working folder's file laid over sets the key, which then
// wins over the user's own file while the user stands there.
bool OverlayHolds(std::string_view key);

// The global flags that give a child `zolva` what this process was given,
// whether by flag, variable or file: "--config=" with the user's own file
// (when one was read), then "--api=", "--issuer=", "--audience=",
// "--console=" and "--registry=" with the values in effect. Empty before
// Init.
std::vector<std::string> ChildArguments();
// The same as the environment of a child that takes no flags of ours (the
// Docker credential helper, the token refresh service): ZOLVA_CONFIG with
// the user's own file (when one was read), then ZOLVANE_PLATFORM_API,
// _ISSUER, _AUDIENCE, _CONSOLE and _REGISTRY with the values in effect, as
// names and values. Empty before Init.
std::vector<std::pair<std::string, std::string>> ChildEnvironment();

// The values the user gave (by flag, variable or either configuration
// file) that cannot be used as given: one line each naming the value, where
// it came from, the key and why (an endpoint with no http or https scheme,
// a space or line break, no host, a port outside 1 to 65535, the empty
// text; a boolean that is not true or false; a duration, a log level, an
// auth mode, a colour or a number of another form), in one error of code
// 3; none when every one is usable. No default stands in for such a value:
// nothing may act while this is not none (the config commands, version and
// help still run, so that the user can mend it). The variables that point
// the program at another service (endpoints::kVariables) are held to the
// same check.
Error SettingRefusal();
// The same, one line per value refused.
std::vector<std::string> SettingProblems();
// The keys of the settings refused, in the same order.
std::vector<std::string> RefusedKeys();

// Keys of the file that are not part of the record.
std::vector<std::string> InvalidKeys();
// Whether the API and issuer host names resolve.
bool RequiredEndpointsValid();

// NO_COLOR present (even empty), standard output not a terminal, or TERM=dumb.
bool NoColor();
// The terminal's own foreground colour. We do not query the terminal, so this
// is the empty name, which the styles render as "no colour set".
std::string TermForegroundRGB();

// Binds a flag to a key: its value wins over environment and file when it
// was given on the command line. The flag must outlive the store's use.
Status BindFlag(std::string_view key, cli::Flag* flag);

// The name stored for an accepted social-login name ("google" is kept as
// "google-oauth2"); null when the name is not accepted.
const std::string* StoredSocialLogin(const std::string& name);

// The keys of the record, in its order.
const std::vector<std::string>& Keys();

// Forgets everything, flag bindings included (tests only).
void ResetForTest();

}  // namespace zolva::config
