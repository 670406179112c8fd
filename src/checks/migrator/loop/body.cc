// The pull-request body: summary, block, egress story, proof table, parity,
// ledger and what was not carried. The block's evidence is log text a job
// printed, proposed for publication: it is cleaned, bounded, fenced so it
// cannot break out into Markdown, and stripped of credentials.
#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "checks/migrator/loop/internal.h"
#include "checks/runs/outcome.h"
#include "sandbox/runtime/verdict/v1/verdict.pb.h"

namespace zolva::migrator::loop {
namespace {

namespace verdict = ::zolvane::sandbox::runtime::verdict::v1;

// Builds the Markdown body of the pull request from the loop's outcome. renderBody writes the
// sections in a fixed order and calls the helpers for the egress note, the table cells and the
// evidence. Evidence goes through bodyEvidence, which cleans, redacts and shortens it in that
// order, and then through fence. Sections whose data is absent are left out or replaced by a short
// note.
constexpr char kRedacted[] = "[REDACTED]";
constexpr char kEvidenceCut[] = "[evidence truncated]\n";

std::string outcomeWithoutPrefix(int outcome) {
  std::string name = runs::OutcomeName(outcome);
  // 8 is the length of "OUTCOME_", so "OUTCOME_FAILED" prints as "FAILED"; a name without the
  // prefix stays whole.
  return gotext::HasPrefix(name, "OUTCOME_") ? name.substr(8) : name;
}

std::string trimTrailingNewlines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The last `n` bytes of `s`, starting on a code point.
std::string lastBytes(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // The start moves forward past UTF-8 continuation bytes, so the result can be a little shorter
  // than n but not longer.
  size_t start = s.size() - n;
  while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
  return s.substr(start);
}

// Prints the plain run name when no link function is set.
std::string runCell(const std::string& run, const Inputs& in) {
  return in.RunLink ? fmt::format("[{}]({})", run, in.RunLink(run)) : run;
}

// Covers two sources of allowlists: the observe run, listed host by host, and later enforcing
// runs, given only as a count. Without a draft there is nothing to tell.
std::string egressNote(const Outcome& out) {
  if (!out.Draft) return "";
  std::string note;
  if (out.Observe) {
    const Observe& o = *out.Observe;
    note += fmt::format(
        "**Egress:** proof run `{}` was the observe run: {} job(s) carried no allowlist, so they ran with `egress: "
        "[{}]` under `EGRESS_VIOLATION_DENY` and the recorder captured what each reached by name. It saw:\n\n",
        o.RunName, o.Jobs.size(), gotext::Quote("*"));
    for (const ObservedJob& j : o.Jobs) {
      std::vector<std::string> hosts;
      for (const std::string& h : j.Egress) hosts.push_back("`" + h + "`");
      note += fmt::format("- `{}`: {}", j.Job, hosts.empty() ? "nothing by name" : gotext::Join(hosts, ", "));
      if (j.Denied > 0)
        note += fmt::format(" (plus {} observation(s) the netstack refused — direct-IP dials or floor ranges — that no "
                            "allowlist entry admits)",
                            j.Denied);
      note += "\n";
    }
    note += fmt::format(
        "\nEach list was written into its job's `egress` and the file was proven again enforcing it. The wide "
        "allowlist is a migrator-only step: `{}` is not in the file, and the file in this PR always enforces. Review "
        "the drafted hosts before merging.\n\n",
        "*");
  }
  int further = 0;
  // Carried entries whose Source is the observe run were described above, so they are left out of
  // this count.
  for (const Entry& e : out.Draft->Ledger.Carried)
    if (e.Construct == "egress" && (!out.Observe || e.Source != out.Observe->RunName)) ++further;
  if (further > 0)
    note += fmt::format(
        "**Egress (enforcing runs):** {} further allowlist(s) were drafted from the egress recorded on enforcing proof "
        "runs and written into the jobs' `egress`; the file was proven again with them. See the ledger.\n\n",
        further);
  return note;
}

}  // namespace

// Replaces the known values first and then text that merely looks like a credential, so values
// missing from the list can still be caught by their shape.
std::string redactSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& raw : secrets) {
    // Trimmed because a stored value may end in a newline that the log does not show next to it.
    std::string secret = gotext::TrimSpace(raw);
    // A value this short would redact ordinary words.
    if (secret.size() < 4) continue;
    // The search goes on after the inserted marker. Starting inside it would loop without end for
    // a secret that is itself part of "[REDACTED]".
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + sizeof(kRedacted) - 1))
      text.replace(at, secret.size(), kRedacted);
  }
  // Whole PEM blocks, and one whose end the tail did not reach.
  static const RE2 pem(R"((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?(-----END [A-Z0-9 ]*PRIVATE KEY-----|\z))");
  // The last segment may be empty, so a token cut right after its second dot still matches.
  static const RE2 jwt(R"(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*)");
  static const RE2 bearer(R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]{8,})");
  static const RE2 github(R"(\b(gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}))");
  static const RE2 aws(R"(\b(AKIA|ASIA|AGPA|AIDA|AROA|ANPA|ANVA|AIPA)[A-Z0-9]{16}\b)");
  static const RE2 google(R"(\bAIza[0-9A-Za-z_-]{35})");
  static const RE2 secretAssign(
      R"((?i)((?:aws_secret_access_key|secret_access_key|client_secret|api_key|password)\s*[:=]\s*["']?)[^\s"']{8,})");
  // The match stops at the first END line, so log text between two keys survives; with no END line
  // everything up to the end of the text goes.
  RE2::GlobalReplace(&text, pem, kRedacted);
  RE2::GlobalReplace(&text, jwt, kRedacted);
  // Group 1 puts the matched keyword back, so "Bearer abcdefgh" becomes "Bearer [REDACTED]" and a
  // reader still sees what stood there.
  RE2::GlobalReplace(&text, bearer, std::string("\\1") + kRedacted);
  RE2::GlobalReplace(&text, github, kRedacted);
  RE2::GlobalReplace(&text, aws, kRedacted);
  RE2::GlobalReplace(&text, google, kRedacted);
  RE2::GlobalReplace(&text, secretAssign, std::string("\\1") + kRedacted);
  return text;
}

// A fence is closed only by a run of backticks at least as long as its own, so it is made one
// longer than the longest run inside. Text holding three backticks gets a fence of four; text with
// none gets the minimum of three.
std::string fence(const std::string& text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string ticks(std::max<size_t>(3, longest + 1), '`');
  return ticks + "\n" + text + "\n" + ticks + "\n";
}

// Works on a copy of the parts. When there are none, Detail stands in as a single part without a
// job heading.
std::string bodyEvidence(const Blocked& blocked, const std::vector<std::string>& secrets) {
  std::vector<Evidence> parts = blocked.Parts;
  if (parts.empty() && !blocked.Detail.empty()) parts.push_back({"", blocked.Detail});
  std::string out;
  for (const Evidence& e : parts) {
    // The cut must come last: made earlier, it could split a secret or remove the first line of a
    // key, and the remainder would no longer match. Cleaning comes first so that the patterns see
    // the text in the form that is published.
    std::string text = lastBytes(redactSecrets(style::Sanitize(e.Text), secrets), kBodyTailBytes);
    std::string piece = e.Job.empty() ? text : fmt::format("=== job: {} ===\n{}\n", style::SanitizeStripNewlines(e.Job), text);
    // A part that does not fit is left out whole and the loop ends, so later, smaller parts are
    // not tried; the marker tells the reader that something is absent.
    if (out.size() + piece.size() > kBodyEvidenceBytes) {
      out += kEvidenceCut;
      break;
    }
    out += piece;
  }
  // fence adds its own newline before the closing ticks, so the text must not bring more.
  return trimTrailingNewlines(out);
}

// Needs neither a draft nor a source: a missing draft counts as 0 jobs and a missing source leaves
// its name empty.
std::string renderBody(const Outcome& out, const Inputs& in) {
  std::string body = "## Summary\n\n";
  body += fmt::format("This PR adds `{}`, migrated from {} by the migrator. ", kMigratedPath,
                      in.Source ? in.Source->Name() : "");
  int jobs = out.Draft ? out.Draft->Workflow.jobs_size() : 0;
  body += fmt::format("It carries {} job(s) and was proven on the hosted plane against `{}` at `{}` in {} run(s)", jobs,
                      in.Repository, in.Revision, out.Proves);
  if (out.Repairs > 0) body += fmt::format(", with {} repair(s)", out.Repairs);
  body += ".\n\n";
  if (out.Blocked) {
    const Blocked& b = *out.Blocked;
    body += fmt::format("**Blocked in the {} phase**", b.Phase);
    if (!b.Job.empty()) body += fmt::format(" on job `{}`", b.Job);
    // The reason is printed outside the evidence block, so bodyEvidence does not cover it and it
    // needs its own redaction.
    body += fmt::format(": {}\n\n", redactSecrets(b.Reason, in.Secrets));
    // No collapsible block is written when the evidence is empty.
    if (std::string evidence = bodyEvidence(b, in.Secrets); !evidence.empty())
      body += "<details><summary>Evidence</summary>\n\n" + fence(evidence) + "\n</details>\n\n";
  } else {
    if (!out.Proof.empty()) body += "Every job is green. ";
    body += "The migrator never guesses: anything the schema cannot express is flagged below and commented at its site "
            "in the file, never approximated.\n\n";
  }
  body += egressNote(out);
  body += "## Proof\n\n";
  if (out.Proof.empty()) {
    body += "_no proof run completed_\n\n";
  } else {
    body += "| Job | Outcome | Exit | Run | Log |\n|---|---|---|---|---|\n";
    for (const JobProof& p : out.Proof) {
      // The exit code is shown only for a failed job; for other outcomes the cell stays empty, so
      // a 0 is not taken for a result.
      std::string exit = p.Outcome == verdict::OUTCOME_FAILED ? std::to_string(p.ExitCode) : "";
      body += fmt::format("| {} | {} | {} | {} | {} |\n", p.Job, outcomeWithoutPrefix(p.Outcome), exit,
                          runCell(p.RunName, in), p.LogDigest.substr(0, 12));
    }
    body += "\n";
  }
  if (out.Parity) body += out.Parity->Markdown();
  body += "## Ledger\n\n";
  if (out.Draft) body += out.Draft->Ledger.Markdown();
  body += "## Not carried\n\n";
  // Null without a draft, so the test below has to check the pointer before the list. The flagged
  // entries also stand in the ledger tables; here they are repeated as a readable list.
  const std::vector<Entry>* flagged = out.Draft ? &out.Draft->Ledger.Flagged : nullptr;
  if (flagged && !flagged->empty()) {
    body += fmt::format("{} construct(s) have no expression in the schema and are **not** in the file. Each is a "
                        "`# migrator:` comment at its site; none was approximated:\n\n",
                        flagged->size());
    for (const Entry& e : *flagged) {
      std::string detail;
      if (!e.Detail.empty()) {
        // Fold removes line breaks and limits the detail to 80 code points, so the list item stays
        // on one line.
        std::string folded = Fold(e.Detail, 80);
        // The detail sits in an inline code span, which a backtick of its own would close early.
        std::replace(folded.begin(), folded.end(), '`', '\'');
        detail = " `" + folded + "`";
      }
      std::string site = e.Site.empty() ? "" : fmt::format(" (job `{}`)", e.Site);
      body += fmt::format("- **{}**{}{}: {}\n", e.Construct, detail, site, e.Reason);
    }
  } else {
    body += "Everything the source workflows declared is expressed in the file.\n";
  }
  body += "\nThe migrator did not edit or delete anything under `.github/workflows`; cutover is the repository "
          "owner's decision.\n";
  return body;
}

}  // namespace zolva::migrator::loop
