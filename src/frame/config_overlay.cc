// The working folder's zolva/config.yaml: an overlay on the user's own
// file, from whatever checkout the user stands in. It may set only the keys
// below, and only with values the program can use; everything else it holds
// is ignored, named in one note, so that a checkout can neither change what
// the user chose nor stop the user's commands.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/config_store.h"

namespace zolva::config::internal {

namespace {

// The keys a working folder's file may set: they choose among the user's own
// things (which of their groups, how long a sign-in page stays) or how
// output looks. A checkout the user did not write chooses nothing else: no
// host (the cached token would go there), no organisation or identity
// provider to sign in through, no cloud project, no sign-in mode and no
// program to open URLs with. An allow-list, so that a key added later is
// untrusted until someone decides otherwise. A name ending in "." stands
// for every key of the record below it.
const char* const kOverlayKeys[] = {"default.group",     "default.active-within", "default.autoclose",
                                    "default.autoclose-timeout", "default.log-level", "output."};

// The keys of the record first, in its order, then the others as sorted.
std::vector<std::string> inRecordOrder(std::set<std::string> keys) {
  std::vector<std::string> ordered;
  for (const Field& f : Fields())
    if (keys.erase(f.key)) ordered.push_back(f.key);
  ordered.insert(ordered.end(), keys.begin(), keys.end());
  return ordered;
}

std::string ignoredWhole(const std::string& path, const Error& why) {
  return fmt::format("zolva: ignoring untrusted current-directory config {}: {}", gotext::Quote(path),
                     style::SanitizeStripNewlines(why.Message()));
}

// Takes every value of the overlay that the validation refuses out of it
// (with what the validation derived from it), until none stands: the
// user's own value, or the default, governs in its place. Their keys.
std::set<std::string> dropUnusable() {
  Layers& layers = TheStore().layers;
  std::set<std::string> dropped;
  for (bool again = true; again;) {
    again = false;
    for (const Refused& r : Validate().refused) {
      const Origin from = OriginOf(*FindField(r.key));
      if (from != Origin::Overlay && from != Origin::OverlayRepair) continue;
      layers.overlay.erase(r.key);
      if (auto it = layers.overrides.find(r.key); it != layers.overrides.end() && it->second.ofOverlay)
        layers.overrides.erase(it);
      dropped.insert(r.key);
      again = true;
    }
  }
  return dropped;
}

}  // namespace

bool IsOverlayKey(std::string_view lowerKey) {
  if (!FindField(lowerKey)) return false;
  for (std::string_view allowed : kOverlayKeys) {
    if (allowed.back() == '.' ? gotext::HasPrefix(lowerKey, allowed) : lowerKey == allowed) return true;
  }
  return false;
}

std::string LayOverlay(const std::string& path) {
  Store& s = TheStore();
  // A link in the checkout is followed only while it stays inside.
  auto inside = files::ResolveConfined(path, files::Confinement::WorkingFolder(), "read");
  if (!inside.ok()) return ignoredWhole(path, inside.error());
  // Never more than an overlay: one that cannot be read, is over the size
  // cap or does not parse leaves the user's own file to govern alone.
  auto text = files::ReadBounded(*inside, files::kMaxSettingsFileBytes, files::Confinement::WorkingFolder());
  if (!text.ok()) return ignoredWhole(path, text.error());
  auto held = ParseSettings(*text, *inside);
  if (!held.ok()) return ignoredWhole(path, held.error());
  s.overlayUsed = path;
  // The names come from the file, so they are cleaned.
  std::set<std::string> ignored;
  for (auto& [key, value] : *held) {
    if (IsOverlayKey(key)) s.layers.overlay[key] = std::move(value);
    else ignored.insert(style::SanitizeStripNewlines(key));
  }
  ignored.merge(dropUnusable());
  if (ignored.empty()) return "";
  return fmt::format(
      "zolva: ignoring {} from untrusted current-directory config {}; set them in your user config, the "
      "environment or with flags instead",
      gotext::Join(inRecordOrder(std::move(ignored)), ", "), gotext::Quote(path));
}

}  // namespace zolva::config::internal
