// What the Vuziv analytics API sends: the answer's JSON and the Retry-After
// header of a busy answer. Reading never fails open: a refused answer says
// why, an accepted one prints again as JSON, a usable wait is never
// negative and a later date never reads as no wait, and rows printed back
// stay JSON.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "checks/analytics/answer.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva::analytics;
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [wait, usable] = checksRetryAfter(text, std::chrono::system_clock::time_point(std::chrono::seconds(784111777)));
  Require(wait >= zolva::Duration::zero());
  Require(usable || wait == zolva::Duration::zero());
  if (auto at = parseHTTPDate(text)) {
    Require(*at >= -62167219200 && *at < 253402300800);
    Require(*at <= 784111777 || wait > zolva::Duration::zero());  // a later date is a wait, however far
  }
  auto answer = parseChecksAnalyticsResponse(text);
  if (!answer.ok()) {
    Require(!answer.error().Message().empty());
    return 0;
  }
  auto printed = checksMetaJSON(answer->meta).dump();
  Require(!nlohmann::ordered_json::parse(printed, nullptr, false).is_discarded());
  std::vector<const checksRawRow*> rows;
  for (const auto& row : answer->checks) rows.push_back(&row);
  for (const auto& row : answer->trends) rows.push_back(&row);
  // Rows are kept as sent; printed back they still make one JSON document.
  for (const checksRawRow* row : rows) Require(!row->text.empty() && row->value && !row->value->is_discarded());
  Require(!nlohmann::ordered_json::parse(checksResultJSON(answer->meta, "", "rows", rows), nullptr, false)
               .is_discarded());
  return 0;
}
