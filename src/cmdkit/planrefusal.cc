#include "cmdkit/planrefusal.h"

#include <algorithm>
#include <ostream>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/config.h"
#include "frame/zolverr.h"
#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

namespace zolva::planrefusal {

namespace {

bool knownProduct(std::string_view word) {
  for (const auto& p : PlanProductWords())
    if (p.word == word) return true;
  return false;
}

std::string metadata(const google::rpc::ErrorInfo& info, const char* key) {
  auto it = info.metadata().find(key);
  return it == info.metadata().end() ? std::string() : it->second;
}

}  // namespace

const std::vector<ProductWord>& PlanProductWords() {
  static const std::vector<ProductWord> words = {{1, "images"},  {2, "helm-charts"}, {3, "libraries"},
                                                 {4, "packages"}, {5, "skills"},      {6, "actions"},
                                                 {7, "checks"},  {8, "zuzerevuza"},  {9, "platform"}};
  return words;
}

std::optional<Info> planRefusalInfo(const RpcStatus& status) {
  google::rpc::Status details;
  if (status.details.empty() || !details.ParseFromString(status.details)) return std::nullopt;
  for (const auto& any : details.details()) {
    google::rpc::ErrorInfo info;
    if (!any.Is<google::rpc::ErrorInfo>() || !any.UnpackTo(&info)) continue;
    if (info.reason() != "PLAN_LIMIT_EXCEEDED" && info.reason() != "PLAN_FEATURE_NOT_INCLUDED") continue;
    return Info{info.reason(), metadata(info, "product"), metadata(info, "upgrade_url")};
  }
  return std::nullopt;
}

void printPlanRefusalHints(printable::Writer out, const RpcStatus& status, const Info& info, std::string_view indent) {
  std::string product = gotext::ToLower(info.product);
  std::replace(product.begin(), product.end(), '_', '-');
  if (product.starts_with("sandbox-")) product = product.substr(8);
  // The indent is the caller's layout: its tabs stay (a table's columns).
  if (knownProduct(product)) {
    out << indent;
    out.Printf("See your quotas: zolva plans quotas list --product {}\n", product);
  }
  // The page is a server's: cleaned to one line, every escape sequence of it
  // dropped, so no colour can hide where it leads.
  if (!info.upgradeURL.empty() && status.message.find(info.upgradeURL) == std::string::npos) {
    out << indent;
    out.Printf("Compare plans: {}\n", info.upgradeURL);
  }
}

bool printPlanRefusal(printable::Writer out, const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (!status) return false;
  std::optional<Info> info = planRefusalInfo(*status);
  if (!info) return false;
  bool noColor = config::Initialized() ? config::NoColor() : true;
  out << zolverr::Prefix(err, noColor) << ": " << style::KeepLines(status->message) << "\n";
  printPlanRefusalHints(out, *status, *info, "  ");
  out.flush();
  return true;
}

void Install() { zolverr::SetPlanRefusalPrinter(printPlanRefusal); }

}  // namespace zolva::planrefusal
