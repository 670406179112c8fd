/*
 * Renders a computed configuration diff as the plan shown in the terminal. Format writes the
 * heading and then calls one section function per kind of entry, ending with the totals; they all
 * write through a shared Writer that holds the output and the colour choice. List and map sections
 * skip themselves when nothing changed, while the optional parts are tested by Format before it
 * passes them on. Certificates take a longer path: their fields are formatted by label, cleaned
 * line by line, indented, and joined into one block per certificate. The counts in the section
 * headings and in the closing summary are computed separately, so a new kind of entry has to be
 * added to both.
 */
#include "images/build/plan.h"

#include <openssl/bn.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "frame/style.h"
#include "ui/text.h"

namespace zolva::build {

namespace {

using gotext::Quote;
using style::SanitizeStripNewlines;

struct Styles {
  style::Style add, remove, change;
};

// Built on first use and kept for the life of the process, so the references handed out stay
// valid.
const Styles& styles() {
  static const Styles* s = new Styles{style::New({style::Adaptive({"22", "10"})}),
                                      style::New({style::Adaptive({"160", "9"})}),
                                      style::New({style::Adaptive({"130", "11"})})};
  return *s;
}

enum class Kind { Added, Modified, Removed };

// Styling pads the lines of a text of several lines to the widest one and
// turns tabs into four blanks, whether or not colours show.
style::Trusted styled(const style::Style& s, std::string_view text, bool colour) {
  std::string expanded;
  // Tabs are expanded before the widths are measured; otherwise the padding below would be worked
  // out for a text other than the one written.
  for (char c : text) {
    if (c == '\t') expanded += "    ";
    else expanded += c;
  }
  std::vector<std::string> lines = ui::SplitLines(expanded);
  if (lines.size() > 1) {
    // Lines "ab" and "abcd" become "ab  " and "abcd". A text of one line is not padded.
    int widest = 0;
    for (const std::string& l : lines) widest = std::max(widest, ui::Width(l));
    for (std::string& l : lines) l = ui::PadRight(l, widest);
    expanded = gotext::Join(lines, "\n");
  }
  const style::Trusted shown = style::Trusted::Cleaned(expanded);
  return colour ? s.Paint(shown) : shown;
}

// Each line goes out cleaned, its styles the plan's own: whatever a value
// held, no escape sequence of it survives.
class Writer {
 public:
  Writer(printable::Writer out, bool colour) : out_(out), colour_(colour) {}

  void line(std::string_view text = "") { out_ << text << '\n'; }
  void line(const style::Trusted& text) { out_ << text << '\n'; }
  // The two leading blanks stay outside the styled text, so they carry no colour.
  void entry(const style::Style& s, std::string_view text) { line("  " + styled(s, text, colour_)); }
  style::Trusted style(const style::Style& s, std::string_view text) const { return styled(s, text, colour_); }

 private:
  printable::Writer out_;
  bool colour_;
};

void unchangedLine(Writer& w, int unchanged) {
  if (unchanged > 0) w.line(fmt::format("  ... {} unchanged", unchanged));
}

// The final figure is the size of the list after the change: 2 added, 1 removed and 5 unchanged
// read (+2, -1, final: 7).
void formatStringList(Writer& w, std::string_view name, const StringListDiff& d) {
  if (!d.HasChanges()) return;
  w.line(fmt::format("{} (+{}, -{}, final: {}):", name, d.Added.size(), d.Removed.size(), d.Added.size() + d.Unchanged));
  for (const std::string& item : d.Added) w.entry(styles().add, "+ " + SanitizeStripNewlines(item));
  for (const std::string& item : d.Removed) w.entry(styles().remove, "- " + SanitizeStripNewlines(item));
  unchangedLine(w, d.Unchanged);
  w.line();
}

// A modified key still counts once in the final figure: 1 added, 2 modified, 1 removed and 4
// unchanged give final: 7. Keys are written bare and so are stripped of line breaks, while values
// are quoted, which keeps each entry on one line.
void formatKeyValues(Writer& w, std::string_view name, const KeyValueDiff& d) {
  if (!d.HasChanges()) return;
  w.line(fmt::format("{} (+{}, ~{}, -{}, final: {}):", name, d.Added.size(), d.Modified.size(), d.Removed.size(),
                     d.Added.size() + d.Unchanged + d.Modified.size()));
  for (const auto& [k, v] : d.Added) w.entry(styles().add, fmt::format("+ {} = {}", SanitizeStripNewlines(k), Quote(v)));
  for (const auto& [k, v] : d.Modified)
    w.entry(styles().change, fmt::format("~ {} = {} -> {}", SanitizeStripNewlines(k), Quote(v.Old), Quote(v.New)));
  for (const auto& [k, v] : d.Removed)
    w.entry(styles().remove, fmt::format("- {} = {}", SanitizeStripNewlines(k), Quote(v)));
  unchangedLine(w, d.Unchanged);
  w.line();
}

void formatAccounts(Writer& w, const AccountsDiff& d) {
  if (d.RunAs) {
    // The single run-as value is wrapped in a one-entry map diff so that it prints like the other
    // account sections. An empty old value makes it an addition, an empty new value a removal, and
    // two non-empty values a modification.
    KeyValueDiff runAs;
    if (!d.RunAs->Old.empty() && !d.RunAs->New.empty()) runAs.Modified["run-as"] = *d.RunAs;
    else if (d.RunAs->Old.empty()) runAs.Added["run-as"] = d.RunAs->New;
    else runAs.Removed["run-as"] = d.RunAs->Old;
    formatKeyValues(w, "accounts.run-as", runAs);
  }
  formatKeyValues(w, "accounts.users", d.Users);
  formatKeyValues(w, "accounts.groups", d.Groups);
}

// Groups the hex digits in upper-case pairs joined by colons, 16 pairs to a line. A fingerprint of
// 64 digits gives 32 pairs and so two lines; a shorter last group gets a line of its own.
std::string formatFingerprint(std::string_view hex) {
  std::vector<std::string> lines, pairs;
  for (size_t i = 0; i < hex.size(); i += 2) {
    pairs.push_back(gotext::ToUpper(hex.substr(i, 2)));
    if (pairs.size() == 16) lines.push_back(gotext::Join(pairs, ":")), pairs.clear();
  }
  if (!pairs.empty()) lines.push_back(gotext::Join(pairs, ":"));
  return gotext::Join(lines, "\n");
}

std::string formatPublicKey(std::string_view description, const CertificateChange& change) {
  return fmt::format("{} ({})", description, change.Cert ? certs::PublicKeyDigestPrefix(*change.Cert) : "");
}

std::string formatSerialNumber(const std::string& decimal) {
  BIGNUM* bn = nullptr;
  // BN_dec2bn returns how many characters it consumed, so a result other than the full length
  // means that the text is not wholly a decimal number. Such text is returned unchanged. BN_free
  // accepts the null left when nothing was parsed.
  if (decimal.empty() || BN_dec2bn(&bn, decimal.c_str()) != static_cast<int>(decimal.size())) {
    BN_free(bn);
    return decimal;
  }
  char* hexRaw = BN_bn2hex(bn);
  std::string hex = gotext::ToLower(hexRaw ? hexRaw : "");
  OPENSSL_free(hexRaw);
  bool wide = BN_num_bits(bn) > 64;
  BN_free(bn);
  bool negative = !hex.empty() && hex[0] == '-';
  if (negative) hex.erase(0, 1);
  // BN_bn2hex writes whole bytes, so 10 comes back as 0A; dropping the leading zeros gives "10
  // (0xa)". Zero has no significant digit and is written as a single 0.
  size_t significant = hex.find_first_not_of('0');
  hex = significant == std::string::npos ? "0" : hex.substr(significant);
  if (negative) hex.insert(hex.begin(), '-');
  // Numbers of up to 64 bits show both decimal and hex. Wider ones show just their bytes as
  // colon-separated pairs, and the zero put in front of an odd digit count keeps the pairs aligned
  // to bytes.
  if (!wide) return fmt::format("{} (0x{})", decimal, hex);
  if (hex.size() % 2 == 1) hex.insert(hex.begin(), '0');
  std::vector<std::string> pairs;
  for (size_t i = 0; i < hex.size(); i += 2) pairs.push_back(hex.substr(i, 2));
  return gotext::Join(pairs, ":");
}

std::string formatCertificateFieldValue(std::string_view label, const std::string& text, const CertificateChange& change) {
  if (label == "PublicKey") return formatPublicKey(text, change);
  if (label == "Fingerprint") return formatFingerprint(text);
  if (label == "Serial") return formatSerialNumber(text);
  return text;
}

// Cleaning goes line by line because SanitizeStripNewlines on the whole text would also remove the
// breaks that formatFingerprint put in. It therefore has to run after the formatting and before
// the indentation is added.
std::string cleanLines(std::string_view text) {
  std::vector<std::string> lines = gotext::Split(text, "\n");
  for (std::string& l : lines) l = SanitizeStripNewlines(l);
  return gotext::Join(lines, "\n");
}

std::string prefixedLines(std::string_view text, std::string_view first, std::string_view rest) {
  std::vector<std::string> lines = gotext::Split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = std::string(i == 0 ? first : rest) + lines[i];
  return gotext::Join(lines, "\n");
}

const style::Style& kindStyle(Kind kind) {
  return kind == Kind::Added ? styles().add : kind == Kind::Removed ? styles().remove : styles().change;
}

// Values start 18 columns after the indent: the label, its colon and a gap of 17 minus the label's
// length. Content, with 7 letters, gets 10 blanks. Continuation lines are indented by the same 18,
// so a fingerprint's second line falls under its first. A label longer than 17 characters would
// make the gap's length wrap around, so new labels must stay within that.
style::Trusted plainField(const Writer& w, std::string_view label, const std::string& value, Kind kind) {
  std::string indent(kind == Kind::Modified ? 8 : 6, ' ');
  std::string gap(17 - label.size(), ' ');
  std::string text = indent + std::string(label) + ":" + gap +
                     prefixedLines(value, "", indent + std::string(18, ' '));
  // Within a modified certificate this is a field that did not change, so it stays unstyled. Its
  // indent of 8 puts the label level with those that follow "~ " after six blanks.
  if (kind == Kind::Modified) return style::Trusted::Cleaned(text);
  return w.style(kindStyle(kind), text);
}

// Splits into old and new lines just for a field listed among the changes of a modified
// certificate; otherwise it falls back to plainField with the value the caller has already
// formatted. The first-line markers and the blanks for further lines are both 12 characters wide,
// so wrapped values line up.
style::Trusted formatFieldMultiline(const Writer& w, std::string_view label, const std::string& value,
                                 const CertificateChange& change, Kind kind) {
  auto modified = change.Fields.Modified.find(std::string(label));
  if (kind != Kind::Modified || modified == change.Fields.Modified.end()) return plainField(w, label, value, kind);
  style::Trusted header = "      " + w.style(styles().change, "~") + " " + style::Trusted::Cleaned(label) + ":";
  std::string old = cleanLines(formatCertificateFieldValue(label, modified->second.Old, change));
  std::string now = cleanLines(formatCertificateFieldValue(label, modified->second.New, change));
  return header + "\n" + w.style(styles().remove, prefixedLines(old, "          - ", "            ")) + "\n" +
         w.style(styles().add, prefixedLines(now, "          + ", "            "));
}

style::Trusted formatCertificateChange(const Writer& w, const std::string& name, const CertificateChange& change,
                                    Kind kind) {
  std::string_view symbol = kind == Kind::Added ? "+" : kind == Kind::Removed ? "-" : "~";
  std::string first = fmt::format("{} Name: {}", symbol, SanitizeStripNewlines(name));
  // An added or removed certificate shows its reason when it has a content digest or no parsed
  // certificate, whereas a modified one shows any reason it has.
  bool unparsable = !change.ContentDigest.empty() || !change.Cert;
  if (!change.Reason.empty() && (kind == Kind::Modified || unparsable)) first += " (" + change.Reason + ")";
  std::vector<style::Trusted> parts = {w.style(kindStyle(kind), first)};
  if (change.Cert) {
    for (const std::string& label : CertificateFieldNames()) {
      std::string value = cleanLines(formatCertificateFieldValue(label, CertificateField(*change.Cert, label), change));
      parts.push_back(formatFieldMultiline(w, label, value, change, kind));
    }
  } else {
    // Without a parsed certificate there are no fields to list, so the content digest stands in
    // for them.
    parts.push_back(plainField(w, "Content", change.ContentDigest, kind));
  }
  return style::Join(parts, style::Trusted("\n"));
}

void formatCertificates(Writer& w, const CertificatesDiff& d) {
  if (!d.HasChanges()) return;
  w.line(fmt::format("certificates.additional (+{}, ~{}, -{}, final: {}):", d.Added.size(), d.Modified.size(),
                     d.Removed.size(), d.Added.size() + d.Modified.size()));
  auto blocks = [&](const std::map<std::string, CertificateChange>& group, Kind kind) {
    // The extra line break leaves a blank line after each certificate, since line() adds one of
    // its own.
    for (const auto& [name, change] : group) w.line("  " + formatCertificateChange(w, name, change, kind) + "\n");
  };
  blocks(d.Added, Kind::Added);
  blocks(d.Modified, Kind::Modified);
  blocks(d.Removed, Kind::Removed);
  w.line();
}

void formatGuardedEntrypoint(Writer& w, const ValueChange& v) {
  w.line("guarded_entrypoint (~1):");
  w.entry(styles().change, fmt::format("~ guarded_entrypoint = {} -> {}", v.Old, v.New));
  w.line();
}

void formatCommandOverride(Writer& w, const CommandOverrideDiff& d) {
  if (!d.HasChanges()) return;
  // Mode and command count separately, so the heading says 1 or 2, in step with the summary.
  w.line(fmt::format("command_override (~{}):", (d.Mode ? 1 : 0) + (d.Command ? 1 : 0)));
  if (d.Mode) w.entry(styles().change, fmt::format("~ mode = {} -> {}", Quote(d.Mode->Old), Quote(d.Mode->New)));
  if (d.Command)
    w.entry(styles().change, fmt::format("~ command = {} -> {}", SanitizeStripNewlines(d.Command->Old),
                                         SanitizeStripNewlines(d.Command->New)));
  w.line();
}

std::string preflightSettings(const PreflightEntry& e) {
  std::vector<std::string> settings;
  if (!e.Timeout.empty()) settings.push_back("timeout=" + SanitizeStripNewlines(e.Timeout));
  if (!e.Interval.empty()) settings.push_back("interval=" + SanitizeStripNewlines(e.Interval));
  if (!e.OnFailure.empty()) settings.push_back("on_failure=" + SanitizeStripNewlines(e.OnFailure));
  return settings.empty() ? "" : " (" + gotext::Join(settings, ", ") + ")";
}

void formatPreflight(Writer& w, const PreflightDiff& d) {
  if (!d.HasChanges()) return;
  // A change of order counts as one more modification in the heading but not in the final size,
  // since it neither adds nor removes an entry.
  w.line(fmt::format("preflight (+{}, ~{}, -{}, final: {}):", d.Added.size(), d.Modified.size() + (d.Order ? 1 : 0),
                     d.Removed.size(), d.Added.size() + d.Unchanged + d.Modified.size()));
  for (const auto& [key, e] : d.Added) w.entry(styles().add, "+ " + SanitizeStripNewlines(key) + preflightSettings(e));
  for (const auto& [key, change] : d.Modified) {
    w.entry(styles().change, "~ " + SanitizeStripNewlines(key));
    // The fixed list sets the order in which changed settings appear, and settings that did not
    // change are passed over.
    for (const char* field : {"timeout", "interval", "on_failure"}) {
      auto it = change.Fields.find(field);
      if (it == change.Fields.end()) continue;
      w.line(w.style(styles().change, fmt::format("      ~ {}: {} -> {}", field, Quote(SanitizeStripNewlines(it->second.Old)),
                                                  Quote(SanitizeStripNewlines(it->second.New)))));
    }
  }
  for (const auto& [key, e] : d.Removed) w.entry(styles().remove, "- " + SanitizeStripNewlines(key) + preflightSettings(e));
  if (d.Order)
    w.entry(styles().change, fmt::format("~ order = {} -> {}", Quote(SanitizeStripNewlines(d.Order->Old)),
                                         Quote(SanitizeStripNewlines(d.Order->New))));
  unchangedLine(w, d.Unchanged);
  w.line();
}

void formatFailMode(Writer& w, const ValueChange& v) {
  // An empty value gets a visible word, so that setting or clearing the mode does not leave one
  // side of the arrow blank.
  auto shown = [](const std::string& s) { return s.empty() ? std::string("(unset)") : SanitizeStripNewlines(s); };
  w.line("fail_mode (~1):");
  w.entry(styles().change, fmt::format("~ fail_mode = {} -> {}", shown(v.Old), shown(v.New)));
  w.line();
}

// Unchanged entries do not enter the totals. The single-value settings count as changes, even when
// they go from unset to set; run-as is the exception and follows the same three cases as
// formatAccounts. One preflight entry added along with a new order gives 1 to add and 1 to change.
void formatSummary(Writer& w, const ImageConfigDiffResult& r) {
  size_t add = 0, change = 0, remove = 0;
  auto list = [&](const StringListDiff& d) { add += d.Added.size(), remove += d.Removed.size(); };
  auto keyValues = [&](const KeyValueDiff& d) {
    add += d.Added.size(), change += d.Modified.size(), remove += d.Removed.size();
  };
  list(r.Packages);
  list(r.RuntimeRepositories);
  keyValues(r.RuntimeKeyring);
  keyValues(r.Environment);
  keyValues(r.Annotations);
  keyValues(r.Accounts.Users);
  keyValues(r.Accounts.Groups);
  add += r.Certificates.Added.size(), change += r.Certificates.Modified.size(), remove += r.Certificates.Removed.size();
  if (r.Preflight) {
    add += r.Preflight->Added.size(), change += r.Preflight->Modified.size(), remove += r.Preflight->Removed.size();
    if (r.Preflight->Order) ++change;
  }
  if (const auto& runAs = r.Accounts.RunAs) {
    if (runAs->Old.empty()) ++add;
    else if (runAs->New.empty()) ++remove;
    else ++change;
  }
  if (r.GuardedEntrypoint) ++change;
  if (r.CommandOverride) change += (r.CommandOverride->Mode ? 1 : 0) + (r.CommandOverride->Command ? 1 : 0);
  if (r.FailMode) ++change;
  w.line(fmt::format("Plan: {} to add, {} to change, {} to remove", add, change, remove));
  w.line();
}

}  // namespace

Status Format(const ImageConfigDiffResult& r, printable::Writer out, bool colour) {
  if (!r.HasChanges()) return OkStatus();
  Writer w(out, colour);
  w.line();
  w.line("Image configuration changes:");
  w.line("Legend: + to add, ~ to change, - to remove");
  w.line();
  formatStringList(w, "packages", r.Packages);
  formatStringList(w, "runtime_repositories", r.RuntimeRepositories);
  formatKeyValues(w, "runtime_keyring", r.RuntimeKeyring);
  formatKeyValues(w, "environment", r.Environment);
  formatKeyValues(w, "annotations", r.Annotations);
  formatAccounts(w, r.Accounts);
  formatCertificates(w, r.Certificates);
  if (r.GuardedEntrypoint) formatGuardedEntrypoint(w, *r.GuardedEntrypoint);
  if (r.CommandOverride) formatCommandOverride(w, *r.CommandOverride);
  if (r.Preflight) formatPreflight(w, *r.Preflight);
  if (r.FailMode) formatFailMode(w, *r.FailMode);
  formatSummary(w, r);
  return OkStatus();
}

}  // namespace zolva::build
