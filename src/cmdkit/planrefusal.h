// Refusals by the organization's plan (a quota used up, a feature not in the
// plan): the server's message and what to do next.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/printable.h"
#include "base/result.h"
#include "base/rpc_status.h"

namespace google::rpc {
class ErrorInfo;
}

namespace zolva::planrefusal {

// The command-line word of each plan product, by its number in the
// organization entitlements API (1 to 9). `plans --product`, its help text
// and the refusal hints all read this one table.
struct ProductWord {
  int number;
  std::string_view word;
};
const std::vector<ProductWord>& PlanProductWords();

struct Info {
  std::string reason, product, upgradeURL;
};

// The first ErrorInfo detail whose reason is PLAN_LIMIT_EXCEEDED or
// PLAN_FEATURE_NOT_INCLUDED.
std::optional<Info> planRefusalInfo(const RpcStatus& status);
// The quota and compare-plans hints, each on its own line after `indent`
// (its tabs kept, for a table's column).
void printPlanRefusalHints(printable::Writer out, const RpcStatus& status, const Info& info, std::string_view indent);
// True when the error was a plan refusal and has been printed.
bool printPlanRefusal(printable::Writer out, const Error& err);

// Makes the global error printer try printPlanRefusal first.
void Install();

}  // namespace zolva::planrefusal
