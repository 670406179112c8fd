/*
 * Converts integer log levels to names with offsets and back, and offers that notation as a
 * command-line flag value. Parse reads the form that Name writes, and FlagValue joins the two over
 * an atomic its creator supplies. Set stores only after Parse succeeds, so refused text leaves the
 * level as it was.
 */
#include "frame/loglevel.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"

namespace zolva::loglevel {

std::string Name(int level) {
  auto named = [](const char* base, int off) {
    return off == 0 ? std::string(base) : fmt::format("{}{:+d}", base, off);
  };
  // Tested in ascending order, so a level takes the nearest name at or below it: 2 gives "INFO+2".
  // Only below DEBUG is the offset negative: -6 gives "DEBUG-2".
  if (level < kInfo) return named("DEBUG", level - kDebug);
  if (level < kWarn) return named("INFO", level - kInfo);
  if (level < kError) return named("WARN", level - kWarn);
  return named("ERROR", level - kError);
}

Result<int> Parse(std::string_view text) {
  std::string_view name = text;
  int offset = 0;
  size_t sign = text.find_first_of("+-");
  if (sign != std::string_view::npos) {
    name = text.substr(0, sign);
    std::string_view num = text.substr(sign + 1);
    if (num.empty()) return Errorf("slog: level string {}: strconv.Atoi: parsing {}: invalid syntax", gotext::Quote(text), gotext::Quote(num));
    // Any name's level plus the offset stays an int.
    std::optional<int> v = decimal::Parse(num, 0, std::numeric_limits<int>::max() - kError, decimal::Sign::kNone);
    if (!v) return Errorf("slog: level string {}: strconv.Atoi: parsing {}: invalid syntax", gotext::Quote(text), gotext::Quote(num));
    offset = text[sign] == '-' ? -*v : *v;
  }
  std::string upper = gotext::ToUpper(name);
  int base;
  if (upper == "DEBUG") base = kDebug;
  else if (upper == "INFO") base = kInfo;
  else if (upper == "WARN") base = kWarn;
  else if (upper == "ERROR") base = kError;
  else return Errorf("slog: level string {}: unknown name", gotext::Quote(text));
  // "ERROR-2" gives 8 - 2 = 6, which Name writes back as "WARN+2".
  return base + offset;
}

std::atomic<int>& Threshold() {
  // ERROR applies until another level is stored.
  static std::atomic<int> level{kError};
  return level;
}

namespace {

class FlagValue : public cli::Value {
 public:
  explicit FlagValue(std::atomic<int>* level) : level_(level) {}
  std::string String() const override { return Name(level_->load()); }
  Status Set(std::string_view text) override {
    ZOLVA_ASSIGN_OR_RETURN(int v, Parse(text));
    level_->store(v);
    return OkStatus();
  }
  // Help shows the word users type a level as.
  std::string Type() const override { return "string"; }

 private:
  // Not owned: the atomic must outlive this object.
  std::atomic<int>* level_;
};

}  // namespace

std::unique_ptr<cli::Value> NewFlagValue(std::atomic<int>* level) { return std::make_unique<FlagValue>(level); }

}  // namespace zolva::loglevel
