/*
 * Checks the filter values a user types, fetches the newest policy decisions up to a limit and
 * turns them into display rows. listDecisions builds the API filter from a query, reads it through
 * listAllDecisions and keeps the list together with the distinct repository ids found in it. A
 * caller can turn those ids into names and hand them to decisionRows, which copies, sorts and
 * formats the kept list without calling the API again. A failed fetch yields an error instead of a
 * partial list.
 */
#include "policy/decisions.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <tuple>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "platform/policies/clients.h"
#include "policy/bindings.h"
#include "policy/calls.h"
#include "policy/records.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {

namespace {

// Packs the date into one integer whose order is calendar order, so 7 March 2024 becomes 20240307.
// A decision without a date gets 0, lower than a dated one.
int dateKey(const pv1::Decision& d) {
  if (!d.has_pulled_on()) return 0;
  return d.pulled_on().year() * 10000 + d.pulled_on().month() * 100 + d.pulled_on().day();
}

google::type::Date dateOf(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd(day);
  google::type::Date out;
  out.set_year(static_cast<int>(ymd.year()));
  out.set_month(static_cast<int>(static_cast<unsigned>(ymd.month())));
  out.set_day(static_cast<int>(static_cast<unsigned>(ymd.day())));
  return out;
}

std::vector<std::string> splitLines(const std::string& text) { return gotext::Split(text, "\n"); }

}  // namespace

Status validateDecisionLimit(int limit) {
  if (limit >= 1 && limit <= kMaxDecisionLimit) return OkStatus();
  return Errorf("invalid --limit {}: must be between 1 and {}", limit, kMaxDecisionLimit);
}

Result<pv1::Result> parsePolicyResult(std::string_view text) {
  std::string upper = gotext::ToUpper(text);
  if (upper == "ALLOW" || upper == "ALLOWED" || upper == "RESULT_ALLOWED") return pv1::RESULT_ALLOWED;
  if (upper == "DENY" || upper == "DENIED" || upper == "RESULT_DENIED") return pv1::RESULT_DENIED;
  if (upper == "ERROR" || upper == "RESULT_ERROR") return pv1::RESULT_ERROR;
  return Errorf("invalid result {}: must be ALLOWED, DENIED, or ERROR", gotext::Quote(text));
}

Result<int> parseDays(std::string_view text) {
  if (text.empty() || text.back() != 'd')
    return Errorf("invalid --since {}: must be a number of days with a 'd' suffix, e.g. 7d", gotext::Quote(text));
  std::string_view digits = text.substr(0, text.size() - 1);
  // std::from_chars takes a minus sign but no plus sign, so one plus is dropped by hand and "+7d"
  // reads as 7.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int days = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  // Comparing end with the end of the digits refuses trailing text such as "7xd", and ec catches a
  // number too large for int. "0d" and "-3d" do parse and fall to the days <= 0 test.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || days <= 0)
    return Errorf("invalid --since {}: must be a positive number of days, e.g. 7d", gotext::Quote(text));
  return days;
}

google::type::Date utcDate(std::int64_t unixSeconds) {
  // Flooring, unlike integer division, also puts moments before 1970 on the right day: -1 second
  // gives 1969-12-31, not 1970-01-01.
  return dateOf(std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds))));
}

google::type::Date todayUTC() {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return utcDate(now.time_since_epoch().count());
}

google::type::Date daysBefore(const google::type::Date& day, int days) {
  std::chrono::year_month_day ymd{std::chrono::year(day.year()), std::chrono::month(static_cast<unsigned>(day.month())),
                                  std::chrono::day(static_cast<unsigned>(day.day()))};
  // Counting in sys_days carries across months and leap years: one day before 2024-03-01 is
  // 2024-02-29.
  return dateOf(std::chrono::sys_days(ymd) - std::chrono::days(days));
}

Result<pv1::DecisionList> listAllDecisions(const Context& ctx, platform::policiesv1::Clients& api,
                                           pv1::DecisionFilter filter, int limit) {
  filter.set_order_by("pulled_on desc");
  pv1::DecisionList out;
  auto fetch = [&](const std::string& token) -> Result<iter::Page<pv1::Decision>> {
    // With a limit of 100 and 30 decisions gathered, the next page asks for 70. The size stays
    // above zero because the consumer below stops once the limit is reached, provided the limit
    // itself is at least 1.
    filter.set_page_size(limit - out.items_size());
    filter.set_page_token(token);
    Result<pv1::DecisionList> page = api.Decisions().ListDecisions(ctx, filter);
    if (!page.ok()) return page.error();
    iter::Page<pv1::Decision> p;
    p.items.assign(page->items().begin(), page->items().end());
    p.next_token = page->next_page_token();
    return p;
  };
  Error failure;
  iter::List<pv1::Decision>(ctx, "decisions", fetch)([&](pv1::Decision d, const Error& err) {
    if (err) {
      failure = err;
      return false;
    }
    *out.add_items() = std::move(d);
    // Returning false ends the iteration, so a page with more items than asked for cannot push the
    // list past the limit.
    return out.items_size() < limit;
  });
  if (failure) return zolverr::Proto(failure);
  out.set_total_count(out.items_size());
  return out;
}

std::string pulledOnText(const pv1::Decision& d) {
  const google::type::Date& p = d.pulled_on();
  return fmt::format("{:04d}-{:02d}-{:02d}", p.year(), p.month(), p.day());
}

std::string resultDisplay(pv1::Result r) {
  switch (r) {
    case pv1::RESULT_ALLOWED: return "ALLOWED";
    case pv1::RESULT_DENIED: return "DENIED";
    case pv1::RESULT_ERROR: return "ERROR";
    default: break;
  }
  const std::string& name = pv1::Result_Name(r);
  // Result_Name is empty for a number the enumeration does not define, so such a value shows as
  // its number.
  return name.empty() ? std::to_string(static_cast<int>(r)) : name;
}

std::string repoDisplayName(const pv1::Decision& d, const RepoNames& names) {
  auto it = names.find(d.repo_id());
  return it == names.end() ? d.repo_id() : it->second;
}

void sortDecisionsForDisplay(std::vector<pv1::Decision>& decisions, const RepoNames& names) {
  // The negated date key makes the day descending while the other parts of the tuple stay
  // ascending. An undated decision has key 0, above the negative keys, and so comes last.
  auto key = [&](const pv1::Decision& d) {
    return std::make_tuple(-dateKey(d), repoDisplayName(d, names), artifactOf(d), d.policy_name());
  };
  std::stable_sort(decisions.begin(), decisions.end(),
                   [&](const pv1::Decision& a, const pv1::Decision& b) { return key(a) < key(b); });
}

std::string shortBareDigest(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.size() - colon - 1 <= 12) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + std::string(text.substr(colon + 1, 12)) + "...";
}

std::string formatDecisionReason(const std::string& reason, pv1::Result result) {
  if (reason.empty()) return result == pv1::RESULT_ALLOWED ? "-" : "";
  std::vector<std::string> lines = splitLines(reason);
  // The empty reason has already returned, so there is a first line to take. Three lines "a", "b"
  // and "c" give "a, + 2 more".
  std::string first = style::SanitizeStripNewlines(lines.front());
  if (lines.size() == 1) return first;
  return fmt::format("{}, + {} more", first, lines.size() - 1);
}

std::vector<std::string> reasonLines(const std::string& reason, pv1::Result result) {
  if (reason.empty()) {
    if (result == pv1::RESULT_ALLOWED) return {"None."};
    return {};
  }
  std::vector<std::string> out;
  for (const std::string& line : splitLines(reason)) out.push_back(style::SanitizeStripNewlines(line));
  return out;
}

Result<DecisionListing> listDecisions(const Context& ctx, platform::policiesv1::Clients& api,
                                      const DecisionQuery& query, int limit) {
  pv1::DecisionFilter filter;
  filter.mutable_uidp()->set_descendants_of(query.scope);
  if (!query.policyID.empty()) filter.set_policy_id(query.policyID);
  if (query.mode) filter.set_mode(*query.mode);
  if (query.result) filter.set_result(*query.result);
  if (query.sinceDays) *filter.mutable_since() = daysBefore(todayUTC(), *query.sinceDays);
  if (!query.artifactID.empty()) filter.set_artifact_id(query.artifactID);
  ZOLVA_ASSIGN_OR_RETURN(pv1::DecisionList list, listAllDecisions(ctx, api, std::move(filter), limit));
  DecisionListing out;
  // This and the loop over repository ids have to run before list is moved into out.message, after
  // which its content can no longer be relied on.
  out.empty = list.items().empty();
  for (const pv1::Decision& d : list.items())
    if (!d.repo_id().empty() && std::find(out.repoIDs.begin(), out.repoIDs.end(), d.repo_id()) == out.repoIDs.end())
      out.repoIDs.push_back(d.repo_id());
  out.message = std::make_shared<const pv1::DecisionList>(std::move(list));
  return out;
}

std::vector<DecisionRow> decisionRows(const DecisionListing& listing, const RepoNames& names) {
  // The cast is unchecked, so the listing must hold a DecisionList, as the one from listDecisions
  // does. The items are then copied because the message is read as const and the sort works in
  // place.
  const auto& list = static_cast<const pv1::DecisionList&>(*listing.message);
  std::vector<pv1::Decision> decisions(list.items().begin(), list.items().end());
  sortDecisionsForDisplay(decisions, names);
  std::vector<DecisionRow> out;
  for (const pv1::Decision& d : decisions)
    out.push_back(DecisionRow{repoDisplayName(d, names), artifactOf(d), pulledOnText(d), d.policy_name(),
                              modeDisplay(d.mode()), resultDisplay(d.result()),
                              formatDecisionReason(d.reason(), d.result()), reasonLines(d.reason(), d.result())});
  return out;
}

}  // namespace zolva::policy
