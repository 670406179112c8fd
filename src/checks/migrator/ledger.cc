// The ledger, its Markdown, origins, the shell step builders and folding.
#include <fmt/format.h>

#include "base/gorune.h"
#include "checks/migrator/migrator.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::migrator {
namespace {

// Keeps the record of what a migration carried, flagged and ignored, and holds it together with
// the drafted workflow. Entries move between the ledger's lists as the draft changes, and
// Markdown() prints the three lists as tables whose cells are escaped here. Draft pairs the ledger
// with a heap-allocated protobuf document and copies or moves contents, not the pointer to it. The
// free functions at the end build shell command lines, shorten text and order names.
std::string cell(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out.empty() ? " " : out;
}

void section(std::string& out, std::string_view name, const std::vector<Entry>& entries) {
  out += fmt::format("### {} ({})\n\n", name, entries.size());
  // An empty list gets a note in place of a table, so the heading with its count of 0 still
  // appears.
  if (entries.empty()) {
    out += "_none_\n\n";
    return;
  }
  out += "| Source | Construct | Detail | Job | Reason |\n|---|---|---|---|---|\n";
  for (const Entry& e : entries)
    out += fmt::format("| {} | {} | {} | {} | {} |\n", cell(e.Source), cell(e.Construct), cell(e.Detail),
                       cell(e.Site), cell(e.Reason));
  out += "\n";
}

}  // namespace

// One entry per Construct: the first is kept, and a later one is dropped even if its Detail or
// Site differs.
void Ledger::Ignore(Entry e) {
  for (const Entry& have : Ignored)
    if (have.Construct == e.Construct) return;
  Ignored.push_back(std::move(e));
}

// Moves the carried entries of one job to Flagged, keeping their order and putting the new reason
// before the old one. An empty site moves nothing, so entries that belong to no job stay carried.
void Ledger::NotCarried(const std::string& site, std::string_view why) {
  std::vector<Entry> kept;
  for (Entry& e : Carried) {
    if (site.empty() || e.Site != site) {
      kept.push_back(std::move(e));
      continue;
    }
    e.Reason = fmt::format("{}; as drafted: {}", why, e.Reason);
    Flagged.push_back(std::move(e));
  }
  Carried = std::move(kept);
}

std::string Ledger::Markdown() const {
  std::string out;
  section(out, "Carried", Carried);
  section(out, "Flagged", Flagged);
  section(out, "Ignored", Ignored);
  return out;
}

// Workflow is initialised from *document_, so document_ has to be constructed first; that order
// follows the declarations in the class, not this list.
Draft::Draft() : document_(std::make_unique<workflowpb::Workflow>()), Workflow(*document_) {}

Draft::Draft(const Draft& other)
    : document_(std::make_unique<workflowpb::Workflow>(other.Workflow)),
      Workflow(*document_),
      Ledger(other.Ledger),
      Origins(other.Origins) {}

// The new draft gets a document of its own and takes over only the contents, so the document_ of
// other stays in place and its Workflow still refers to a live message.
Draft::Draft(Draft&& other) noexcept
    : document_(std::make_unique<workflowpb::Workflow>()),
      Workflow(*document_),
      Ledger(std::move(other.Ledger)),
      Origins(std::move(other.Origins)) {
  Workflow = std::move(other.Workflow);
}

// Assigns the contents in place and leaves document_ alone, so Workflow keeps its document.
Draft& Draft::operator=(const Draft& other) {
  if (this != &other) {
    Workflow = other.Workflow;
    Ledger = other.Ledger;
    Origins = other.Origins;
  }
  return *this;
}

Draft& Draft::operator=(Draft&& other) noexcept {
  if (this != &other) {
    Workflow = std::move(other.Workflow);
    Ledger = std::move(other.Ledger);
    Origins = std::move(other.Origins);
  }
  return *this;
}

Draft::~Draft() = default;

int Draft::Jobs() const { return Workflow.jobs_size(); }

void Draft::SetOrigin(const std::string& job, Origin o) {
  // Origins stays unset until the first call; a second call for the same job replaces its origin.
  if (!Origins) Origins.emplace();
  (*Origins)[job] = std::move(o);
}

// Uses the flagged entries as they are at this moment, so entries flagged later are not in the
// returned text.
Result<std::string> Draft::YAML() const { return RenderYAML(&Workflow, Ledger.Flagged); }

// The script is a single argument, so it needs no further quoting; -e ends it at the first failing
// command.
std::vector<std::string> ShellStep(const std::string& script) { return {"sh", "-e", "-c", script}; }

std::vector<std::string> BashStep(const std::string& script) {
  // pipefail makes a pipeline fail when any command in it fails, and the first two options keep
  // startup files from changing the shell.
  return {"bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", script};
}

// Joins each run of white space into one space, drops it at both ends and cuts to width code
// points, dots included. At width 80 a longer text keeps 77 code points and "..."; a width of 0 or
// less means no cut.
std::string Fold(std::string_view text, int width) {
  std::string out;
  std::vector<size_t> starts;  // byte offset of each code point of out
  bool pendingSpace = false;
  while (!text.empty()) {
    gorune::Decoded d = gorune::DecodeRune(text);
    std::string_view piece = text.substr(0, d.width);
    text.remove_prefix(d.width);
    if (d.valid && gorune::IsSpaceRune(static_cast<int32_t>(d.rune))) {
      // The space is only noted here and written before the next visible character, so trailing
      // white space vanishes; at the start nothing is noted.
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) {
      starts.push_back(out.size());
      out += ' ';
      pendingSpace = false;
    }
    starts.push_back(out.size());
    out.append(piece);
  }
  if (width > 0 && static_cast<int>(starts.size()) > width) {
    // keep is below width and starts has more than width items, so starts[keep] exists and the cut
    // falls between code points.
    size_t keep = width >= 3 ? static_cast<size_t>(width - 3) : 0;
    out = out.substr(0, starts[keep]) + "...";
  }
  return out;
}

// Orders digit runs by value, so "job2" comes before "job10". Equal strings give false, as a sort
// comparison must.
bool NaturalLess(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
      while (ra.size() > 1 && ra[0] == '0') ra.remove_prefix(1);
      while (rb.size() > 1 && rb[0] == '0') rb.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number and equal lengths compare as
      // text. Nothing is converted, so a run of any length cannot overflow.
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      if (ra != rb) return ra < rb;
      if (ei - i != ej - j) return ei - i < ej - j;  // fewer leading zeros first
      i = ei;
      j = ej;
      continue;
    }
    char ca = a[i], cb = b[j];
    if (ca != cb) {
      bool la = isLetter(ca), lb = isLetter(cb);
      if (la != lb) return !la;  // a non-letter sorts before a letter
      return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    }
    ++i;
    ++j;
  }
  // One string has run out here; the one with less left, a prefix of the other, sorts first.
  return a.size() - i < b.size() - j;
}

}  // namespace zolva::migrator
