/*
 * Tracks which delegation scope the user has consented to and turns key presses and typed text
 * into such scopes. A SeatPlan compares its requested scope with its default to build the consent
 * text, SeatAnswerFor maps a key to an answer, and SeatPlan::Scope maps that answer to a scope
 * that Seat can store. A stored scope counts as approved only while the gate agrees, and each
 * approval leaves a pending kick for TakeWake. Two Seat calls in a row lock separately, so the
 * state may change between them.
 */
#include "develop/attach/seat.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "base/timefmt.h"
#include "develop/forwarding/catalog.h"
#include "develop/forwarding/gate.h"

namespace zolva::develop::attach {

namespace {

std::string labelOf(const std::string& id, const std::string& name) {
  if (!name.empty() && name != id) return name + " (" + id + ")";
  return id;
}

// Built on the first call and shared afterwards. Approve hands the whole key to the gate, while
// Withdraw and Approved name only the host.
const forwarding::GateKey& seatKey() {
  static const forwarding::GateKey key{forwarding::kZolvaneHostname, "", forwarding::kOpUse};
  return key;
}

bool validScope(const SeatScope& s) { return !s.Capabilities.empty() && !s.Groups.empty(); }

// Returns a copy, so the result outlives the view it was cut from. The casts are needed because
// std::isspace is undefined for negative char values, which non-ASCII bytes can be.
std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool isIn(const std::string& word) {
  return word.size() == 2 && std::tolower(static_cast<unsigned char>(word[0])) == 'i' &&
         std::tolower(static_cast<unsigned char>(word[1])) == 'n';
}

constexpr char kWiderMark[] = "   \u2190 wider than the default";

}  // namespace

std::string SeatGroup::label() const { return labelOf(ID, Name); }
std::string SeatIdentity::label() const { return labelOf(ID, Name); }

std::pair<std::vector<std::string>, std::vector<SeatGroup>> SeatScope::beyond(const SeatScope& other) const {
  std::pair<std::vector<std::string>, std::vector<SeatGroup>> out;
  for (const std::string& c : Capabilities) {
    if (std::find(other.Capabilities.begin(), other.Capabilities.end(), c) == other.Capabilities.end()) {
      out.first.push_back(c);
    }
  }
  std::vector<std::string> ids = other.GroupIDs();
  for (const SeatGroup& g : Groups) {
    // No group hierarchy is consulted, so a group lying under one of the other scope's groups
    // still counts as beyond, while a renamed group does not.
    if (std::find(ids.begin(), ids.end(), g.ID) == ids.end()) out.second.push_back(g);
  }
  return out;
}

// Stricter than finding nothing in beyond: {a, b} and {b, a} are unequal here, so Seat::Approve
// would not mark a reordered default as narrow.
bool SeatScope::equal(const SeatScope& other) const {
  return Capabilities == other.Capabilities && GroupIDs() == other.GroupIDs();
}

std::vector<std::string> SeatScope::GroupIDs() const {
  std::vector<std::string> ids;
  ids.reserve(Groups.size());
  for (const SeatGroup& g : Groups) ids.push_back(g.ID);
  return ids;
}

// One-sided: a request that only leaves out defaults is not wider. Default {a, b} with Requested
// {a} at the same groups gives false, and y then approves a and b.
bool SeatPlan::Wider() const {
  auto [caps, groups] = Requested.beyond(Default);
  return !caps.empty() || !groups.empty();
}

std::vector<std::string> SeatPlan::ConsentLines() const {
  std::vector<std::string> lines = {
      "The session's zolva and Zolvane MCP servers will act as you, through the host.",
      "This terminal mints a delegation grant from your login and renews it in the background while it is attached.",
      "No Zolvane credential enters the guest.",
      "",
  };
  const bool wider = Wider();
  // The page must list what y would approve. SeatAnswerFor maps y to SeatDefault when the plan is
  // not wider, so Default is listed then, even if Requested is smaller.
  const SeatScope& shown = wider ? Requested : Default;
  // When Default itself is shown both lists come out empty, so no line below gets the mark.
  auto [markedCaps, markedGroups] = shown.beyond(Default);
  auto marked = [](const auto& list, const auto& v) { return std::find(list.begin(), list.end(), v) != list.end(); };
  std::vector<std::string> markedIDs;
  for (const SeatGroup& g : markedGroups) markedIDs.push_back(g.ID);
  lines.push_back("At these groups, each including every group under it:");
  for (const SeatGroup& g : shown.Groups) {
    lines.push_back("  " + style::SanitizeStripNewlines(g.label()) + (marked(markedIDs, g.ID) ? kWiderMark : ""));
  }
  lines.push_back(fmt::format("these {} capabilities:", shown.Capabilities.size()));
  for (const std::string& c : shown.Capabilities) {
    lines.push_back("  " + style::SanitizeStripNewlines(c) + (marked(markedCaps, c) ? kWiderMark : ""));
  }
  lines.push_back("");
  // These key hints must stay in step with the cases in SeatAnswerFor.
  if (wider) {
    lines.push_back(
        "y approves the wider grant above; d approves only the default (the MCP, read and Checks capabilities); "
        "Enter, n, or Esc approves nothing.");
  } else {
    lines.push_back("y or d approves; Enter, n, or Esc approves nothing.");
  }
  return lines;
}

// The parameter is a plain int, so a value outside SeatAnswer can arrive; it approves nothing,
// just like SeatNone.
std::pair<SeatScope, bool> SeatPlan::Scope(int answer) const {
  if (answer == SeatDefault) return {Default, true};
  if (answer == SeatWider) return {Requested, true};
  return {SeatScope{}, false};
}

std::string SeatGrant::String() const {
  zolva::Time t = TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(Expiry));
  t.nsec = 0;  // to the second
  return fmt::format("delegation grant for {}, expiring {}", Identity, FormatRFC3339(t));
}

// Unlike String, this keeps the expiry's fraction of a second.
logging::AttrValue SeatGrant::LogValue() const {
  zolva::Time t = TimeFromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(Expiry));
  logging::AttrValue v;
  v.kind = logging::AttrValue::Group;
  v.group = {logging::Attr{"identity", logging::ValueOf(Identity)},
             logging::Attr{"expiry", logging::ValueOf(FormatRFC3339Nano(t))}};
  return v;
}

Seat::Seat(std::shared_ptr<SeatSource> source, std::shared_ptr<forwarding::Gate> gate)
    : source_(std::move(source)), gate_(std::move(gate)) {}

std::shared_ptr<Seat> NewSeat(std::shared_ptr<SeatSource> source, std::shared_ptr<forwarding::Gate> gate) {
  return std::make_shared<Seat>(std::move(source), std::move(gate));
}

Status Seat::Approve(const SeatScope& scope) {
  {
    std::lock_guard<std::mutex> l(mu_);
    scope_ = scope;
    // Until ApproveDefault has recorded a default there is nothing to compare with, so the
    // approval is not narrow.
    narrow_ = def_.has_value() && scope.equal(*def_);
  }
  // The scope is stored first, so whoever sees the gate's approval from this call also finds the
  // scope that goes with it.
  Status st = gate_ ? gate_->Approve(seatKey()) : OkStatus();
  Kick();
  return st;
}

Status Seat::ApproveDefault(const SeatScope& scope) {
  // Refused before anything is stored: an earlier approval stays as it was and no kick is raised.
  if (!validScope(scope)) return NewError("the zolvane default scope is empty");
  {
    std::lock_guard<std::mutex> l(mu_);
    scope_ = def_ = scope;
    narrow_ = true;
  }
  Kick();
  return OkStatus();
}

bool Seat::Narrow() const {
  std::lock_guard<std::mutex> l(mu_);
  return scope_.has_value() && narrow_;
}

Status Seat::Withdraw() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The default survives a withdrawal, so approving the same scope later is narrow again.
    // narrow_ also keeps its old value, which is why Narrow checks scope_ first.
    scope_.reset();
  }
  return gate_ ? gate_->Withdraw(forwarding::kZolvaneHostname) : OkStatus();
}

std::pair<SeatIdentity, SeatIdentity> Seat::Identities() const {
  std::lock_guard<std::mutex> l(mu_);
  return {owner_, delegate_};
}

std::pair<SeatScope, bool> Seat::Approved() const {
  if (!gate_ || !gate_->InProcess(forwarding::kZolvaneHostname).first) return {SeatScope{}, false};
  std::lock_guard<std::mutex> l(mu_);
  if (!scope_) return {SeatScope{}, false};
  return {*scope_, true};
}

// Several kicks before the next TakeWake collapse into one.
void Seat::Kick() {
  std::lock_guard<std::mutex> l(mu_);
  kick_ = true;
}

bool Seat::TakeWake() {
  std::lock_guard<std::mutex> l(mu_);
  return std::exchange(kick_, false);
}

// Both identities change under one lock, so Identities cannot pair an owner with the delegate of
// another grant.
void Seat::minted(const SeatGrant& grant) {
  std::lock_guard<std::mutex> l(mu_);
  owner_ = grant.Owner;
  delegate_ = SeatIdentity{grant.Identity, grant.IdentityName};
}

bool Seat::tell(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  return told_.insert(text).second;
}

bool Seat::accepted() {
  std::lock_guard<std::mutex> l(mu_);
  bool had = !told_.empty();
  told_.clear();
  return had;
}

// The second value tells a refusal from an ignored key: n gives {SeatNone, true}, x gives
// {SeatNone, false}. Codes 10 and 13 are the Enter key's line feed and carriage return, and 27 is
// Esc.
std::pair<SeatAnswer, bool> SeatAnswerFor(unsigned char key, const SeatPlan& plan) {
  switch (key) {
    case 3:
    case 10:
    case 13:
    case 27:
    case 'N':
    case 'n':
    case 'q': return {SeatNone, true};
    case 'Y':
    case 'y': return {plan.Wider() ? SeatWider : SeatDefault, true};
    case 'D':
    case 'd': return {SeatDefault, true};
    default: return {SeatNone, false};
  }
}

// Joining first makes a space between words separate entries just as a comma does: the words "a,",
// "b", "a" join to "a,,b,a" and give a, b.
std::vector<std::string> splitWidenList(const std::vector<std::string>& words) {
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) joined += ',';
    joined += words[i];
  }
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = joined.find(',', start);
    // For the last piece comma is npos, and substr clamps the oversized count to the end of the
    // text. After a trailing comma start equals the size, which substr accepts and which yields an
    // empty piece.
    std::string piece = trimmed(std::string_view(joined).substr(start, comma - start));
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Example: "a.b, c.d in g1,g2" splits into four words, giving the capabilities a.b and c.d and the
// groups g1 and g2. The separator matches in either letter case, but only as a word of its own, so
// "x,in" is a list with an entry named in.
Result<SeatWiden> ParseSeatWiden(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  if (words.empty()) return NewError("name at least one capability, as CAP[,CAP...] [in GROUP[,GROUP...]]");
  auto in = std::find_if(words.begin(), words.end(), isIn);
  SeatWiden w;
  w.Capabilities = splitWidenList(std::vector<std::string>(words.begin(), in));
  if (w.Capabilities.empty()) return NewError("name at least one capability before `in`");
  // Without the separator Groups stays empty, which is how a caller can tell that no groups were
  // named.
  if (in == words.end()) return w;
  std::vector<std::string> groupWords(in + 1, words.end());
  if (std::any_of(groupWords.begin(), groupWords.end(), isIn)) return NewError("`in` may appear once");
  w.Groups = splitWidenList(groupWords);
  if (w.Groups.empty()) return NewError("name at least one group after `in`");
  return w;
}

const Error& ErrNoSeat() {
  static const Error e = NewError("this zolva cannot mint a Zolvane delegation grant");
  return e;
}

}  // namespace zolva::develop::attach
