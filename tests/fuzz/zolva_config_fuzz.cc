// The configuration a user stands among: their own file and a checkout's
// zolva/config.yaml, any bytes in either (split at the first line "%%").
// Whatever the checkout's file holds, every key it may not set reads as
// the user's own file alone gives it, `config save` writes the same bytes
// as it would without the checkout (and a value the program refuses as it
// was given), and only the user's own file can stop the program: a
// checkout's that does not parse, or a value of it the program cannot use,
// is left out, named.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "fuzz_check.h"
#include "frame/config.h"

namespace {

// A scratch home and working folder, made once per process, which the
// program then stands in.
const std::string& configFuzzRoot() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/zolva-config-fuzz-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    for (const char* sub : {"/home", "/home/.config", "/home/.config/zolva", "/work", "/work/zolva"})
      zolva::fuzz::Require(zolva::files::MkdirConfined(dir + sub, 0700, zolva::files::Confinement::UserOwn()).ok());
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/home/.config").c_str(), 1);
    zolva::fuzz::Require(::chdir((dir + "/work").c_str()) == 0);
    return dir;
  }();
  return root;
}

// The keys a checkout may not set, as Get reads them; nothing when the
// record does not decode.
std::optional<std::map<std::string, std::string>> configFuzzOwnKeys() {
  namespace config = zolva::config;
  if (!config::Decode().ok()) return std::nullopt;
  std::map<std::string, std::string> keys;
  for (const std::string& key : config::Keys()) {
    if (config::IsOverlayKey(key)) continue;
    auto v = config::Get(key);
    zolva::fuzz::Require(v.has_value(), "a key of the record is found");
    keys[key] = std::holds_alternative<bool>(*v) ? (std::get<bool>(*v) ? "<true>" : "<false>") : std::get<std::string>(*v);
  }
  return keys;
}

// What `config save` writes, or nothing when it fails.
std::optional<std::string> configFuzzSaved(const std::string& path) {
  if (!zolva::config::Save(path).ok()) return std::nullopt;
  auto bytes = zolva::files::ReadFile(path, zolva::files::Confinement::OwnTemporary());
  zolva::fuzz::Require(bytes.ok(), "a saved file reads back");
  return *bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace config = zolva::config;
  namespace files = zolva::files;
  using zolva::fuzz::Require;
  const std::string& root = configFuzzRoot();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find("\n%%\n");
  std::string own = cut == std::string::npos ? input : input.substr(0, cut + 1);
  std::string checkout = cut == std::string::npos ? input : input.substr(cut + 4);
  const std::string ownFile = root + "/home/.config/zolva/config.yaml";
  Require(files::WriteFileAtomic(ownFile, own, 0600, files::Confinement::UserOwn()).ok());
  Require(files::WriteFileAtomic(root + "/work/zolva/config.yaml", checkout, 0600, files::Confinement::UserOwn()).ok());

  config::ResetForTest();
  config::InitResult laidInit = config::Init("");
  const bool laidHard = static_cast<bool>(laidInit.hard);
  // Laid over, or, when it does not parse, left out whole and named.
  if (!laidHard && !config::LoadedFromCurrentDir()) {
    Require(laidInit.warning && laidInit.warning.Message().find("ignoring untrusted current-directory config") !=
                                    std::string::npos,
            "a checkout's file left out is named");
  }
  auto laid = laidHard ? std::nullopt : configFuzzOwnKeys();
  const std::vector<std::string> refusedLaid = laidHard ? std::vector<std::string>() : config::RefusedKeys();
  auto savedLaid = laidHard ? std::nullopt : configFuzzSaved(root + "/saved-laid.yaml");

  // The user's own file alone: named, it replaces the search.
  config::ResetForTest();
  const bool aloneHard = static_cast<bool>(config::Init(ownFile).hard);
  Require(laidHard == aloneHard, "only the user's own file can stop every command");
  if (aloneHard) return 0;
  Require(!config::LoadedFromCurrentDir(), "a named file has no overlay");
  auto alone = configFuzzOwnKeys();
  const std::vector<std::string> refusedAlone = config::RefusedKeys();
  auto savedAlone = configFuzzSaved(root + "/saved-alone.yaml");
  if (laid && alone) Require(*laid == *alone, "the checkout sets only its own keys");
  for (const std::string& key : refusedLaid)
    Require(std::find(refusedAlone.begin(), refusedAlone.end(), key) != refusedAlone.end(),
            "a checkout's value never stops a command");
  if (savedLaid && savedAlone) Require(*savedLaid == *savedAlone, "save writes none of the checkout's values");
  if (savedAlone) {
    // A value the program refuses is saved as it was given, so it is
    // refused again: never a default written in its place.
    config::ResetForTest();
    Require(!config::Init(root + "/saved-alone.yaml").hard, "a saved file reads back");
    Require(config::RefusedKeys() == refusedAlone, "save keeps a refused value as given");
  }
  config::ResetForTest();
  return 0;
}
