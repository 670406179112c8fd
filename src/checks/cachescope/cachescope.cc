/*
 * Holds the table of built-in tool caches and checks or converts the key and size of a keyed
 * cache. ValidSize takes bytes and ParseSize takes text, but both keep to the same range.
 * FormatSize writes the form ParseSize reads.
 */
#include "checks/cachescope/cachescope.h"

#include <charconv>

#include "base/gotext.h"

namespace zolva::cachescope {

const std::map<std::string, BuiltinCache>& BuiltinCaches() {
  // Built on the first call and never freed, so references into it stay good even while the
  // process exits.
  static const auto* table = new std::map<std::string, BuiltinCache>{
      {"gobuild", {"go", {{"GOCACHE", "~/.cache/go-build"}}}},
      {"gomod", {"go", {{"GOMODCACHE", "~/go/pkg/mod"}}}},
      {"python", {"python", {{"PIP_CACHE_DIR", "~/.cache/pip"}, {"UV_CACHE_DIR", "~/.cache/uv"}}}},
      {"node", {"nodejs", {{"npm_config_cache", "~/.npm"}}}},
  };
  return *table;
}

Status ValidKey(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyLen)
    return Errorf("cache key {} must be 1 to {} characters", gotext::Quote(key), kMaxKeyLen);
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // "a-b" passes; "-a" and "a-" do not.
    bool inner = c == '-' && i != 0 && i + 1 != key.size();
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || inner))
      return Errorf("cache key {} may hold only lowercase letters, digits and inner dashes", gotext::Quote(key));
  }
  return OkStatus();
}

Status ValidSize(int64_t bytes) {
  if (bytes < kMinSize || bytes > kMaxSize || bytes % kGi != 0)
    return Errorf("cache size {} must be a whole number of Gi from {} to {}", FormatSize(bytes), FormatSize(kMinSize),
                  FormatSize(kMaxSize));
  return OkStatus();
}

Result<int64_t> ParseSize(std::string_view text) {
  auto refuse = [&] {
    return Errorf("cache size {} must be a whole number of Gi from {} to {}, such as 32Gi", gotext::Quote(text),
                  FormatSize(kMinSize), FormatSize(kMaxSize));
  };
  if (!gotext::HasSuffix(text, "Gi")) return refuse();
  std::string_view digits = text.substr(0, text.size() - 2);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int64_t n = 0;
  // from_chars takes a minus sign itself, so without this check "--5Gi" would parse as -5 and be
  // negated to 5.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return refuse();
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return refuse();
  if (negative) n = -n;
  // Checked before multiplying, so the product cannot overflow: 128 passes, 129 is refused.
  if (n < 1 || n > kMaxSize / kGi) return refuse();
  return n * kGi;
}

std::string FormatSize(int64_t bytes) {
  // Zero divides evenly by kGi, so the first test is what makes it "0B".
  if (bytes < 1 || bytes % kGi != 0) return std::to_string(bytes) + "B";
  return std::to_string(bytes / kGi) + "Gi";
}

}  // namespace zolva::cachescope
