// Policy decisions recorded at pull time: the command-line filters read
// into the API's filter, the most recent decisions fetched up to a limit
// (each page asking only for what is still missing), and the texts and
// order the listing shows them in. Pure except listAllDecisions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "policy/messages.h"

namespace zolva::policy {

using RepoNames = std::map<std::string, std::string>;  // repository UIDP to name

inline constexpr int kMaxDecisionLimit = 100;

Status validateDecisionLimit(int limit);
Result<pv1::Result> parsePolicyResult(std::string_view text);
// "7d" to 7: a positive whole number of days with a "d" suffix.
Result<int> parseDays(std::string_view text);

// Today's date in UTC; the clock is a parameter so the day is testable.
google::type::Date utcDate(std::int64_t unixSeconds);
google::type::Date todayUTC();
// The calendar date `days` before `day`.
google::type::Date daysBefore(const google::type::Date& day, int days);

// The newest `limit` decisions of `filter`, ordered "pulled_on desc"; the
// list's total_count is their number.
Result<pv1::DecisionList> listAllDecisions(const Context& ctx, platform::policiesv1::Clients& api,
                                           pv1::DecisionFilter filter, int limit);

// "%04d-%02d-%02d" of pulled_on (0000-00-00 when missing).
std::string pulledOnText(const pv1::Decision& d);
// "ALLOWED", "DENIED", "ERROR", else the enumeration name.
std::string resultDisplay(pv1::Result r);
// Newest day first, then repository name, artifact and policy name.
void sortDecisionsForDisplay(std::vector<pv1::Decision>& decisions, const RepoNames& names);
std::string repoDisplayName(const pv1::Decision& d, const RepoNames& names);
// "sha256:0123456789ab..." for a digest; short texts unchanged.
std::string shortBareDigest(std::string_view text);
// The table cell: the first line, with ", + N more" for the rest.
std::string formatDecisionReason(const std::string& reason, pv1::Result result);
// Every line of the reason, cleaned; "None." for an allowed one without.
std::vector<std::string> reasonLines(const std::string& reason, pv1::Result result);

}  // namespace zolva::policy
