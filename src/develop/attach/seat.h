// The seat: a session's guest reaches the platform's own API as the user
// through short-lived delegation grants that this laptop mints for the
// user's develop delegate and uploads over the attach stream. No platform
// credential of the user ever enters the guest. This file holds the scope
// model of a grant, the plan pairing a default with a requested scope, the
// per-invocation record of what was approved on this terminal, and the widen
// syntax typed on the Credentials page.
//
// Minting and planning belong to a SeatSource that the develop command
// supplies; the attach never talks to the token issuer itself.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "frame/logger.h"

// Declared only: the session is read in the planners' .cc files.
namespace zolvane::sandbox::runtime::session::v1 {
class Session;
}  // namespace zolvane::sandbox::runtime::session::v1

namespace zolva::forwarding {
class Gate;
}  // namespace zolva::forwarding

namespace zolva::develop::attach {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// A platform group a grant reaches, each including every group under it.
struct SeatGroup {
  std::string ID, Name;
  // "Name (ID)", or the ID alone when the name is empty or the ID itself.
  std::string label() const;
};

struct SeatIdentity {
  std::string ID, Name;
  std::string label() const;
};

struct SeatScope {
  std::vector<std::string> Capabilities;  // "resource.action", in the order given
  std::vector<SeatGroup> Groups;

  // What this scope holds that `other` does not: capabilities by exact text,
  // groups by ID; in this scope's order, duplicates kept.
  std::pair<std::vector<std::string>, std::vector<SeatGroup>> beyond(const SeatScope& other) const;
  // Same capabilities and same group IDs, both in the same order; names do
  // not count.
  bool equal(const SeatScope& other) const;
  std::vector<std::string> GroupIDs() const;
};

enum SeatAnswer { SeatNone = 0, SeatDefault = 1, SeatWider = 2 };

struct SeatPlan {
  SeatScope Default;    // the MCP, read and Checks capabilities
  SeatScope Requested;  // what this session asks for

  bool Wider() const;
  // The body of the consent page.
  std::vector<std::string> ConsentLines() const;
  // The scope an answer approves; false for SeatNone.
  std::pair<SeatScope, bool> Scope(int answer) const;
};

// One minted delegation grant. The token is a platform credential: it goes
// only into AttachRequest.Grant, and neither the text nor the log form below
// carries it.
struct SeatGrant {
  std::string Token;
  std::string Identity;      // the delegate identity the grant acts as
  std::string IdentityName;  // its display name
  SeatIdentity Owner;        // the user on whose behalf it acts
  std::chrono::system_clock::time_point Expiry{};

  // "delegation grant for <identity>, expiring <RFC 3339>".
  std::string String() const;
  std::string GoString() const { return String(); }
  // A group of the attributes identity and expiry.
  logging::AttrValue LogValue() const;
};
// The logger's attribute hook (found by argument-dependent lookup).
inline logging::AttrValue ValueOf(const SeatGrant& g) { return g.LogValue(); }

// Mints and plans grants (the develop command's seat source).
class SeatSource {
 public:
  virtual ~SeatSource() = default;
  virtual Result<SeatGrant> Mint(const Context& ctx, const SeatScope& scope) = 0;
  virtual Result<SeatPlan> Plan(const Context& ctx, const sv1::Session& session) = 0;
};

// A plan whose requested scope adds capabilities at groups (ids or names);
// offered by the same source.
class SeatWidener {
 public:
  virtual ~SeatWidener() = default;
  virtual Result<SeatPlan> PlanWider(const Context& ctx, const sv1::Session& session,
                                     const std::vector<std::string>& capabilities,
                                     const std::vector<std::string>& groups) = 0;
};

// What was approved on this terminal, one per develop invocation; shared by
// the attach, the Credentials page and the develop command. Gate calls are
// made without the seat's lock held.
class Seat {
 public:
  Seat(std::shared_ptr<SeatSource> source, std::shared_ptr<forwarding::Gate> gate);

  SeatSource* Source() const { return source_.get(); }
  forwarding::Gate* gate() const { return gate_.get(); }

  // Stores the scope as approved (narrow when it equals the recorded
  // default), approves the seat's key at the gate and kicks the renewal
  // loop. The approval stands even when the gate's error is returned.
  Status Approve(const SeatScope& scope);
  // Records the scope as the default and approves it; the caller approved
  // the endpoint at the gate already.
  Status ApproveDefault(const SeatScope& scope);
  bool Narrow() const;
  // Clears the approval and withdraws the endpoint at the gate.
  Status Withdraw();
  std::pair<SeatIdentity, SeatIdentity> Identities() const;  // owner, delegate
  // The approved scope, only while the gate holds its own approval too.
  std::pair<SeatScope, bool> Approved() const;
  void Kick();
  // Takes a pending kick; false when none was pending.
  bool TakeWake();

  // The identities of the last grant minted successfully.
  void minted(const SeatGrant& grant);
  // True, and remembered, when the text was not told yet.
  bool tell(const std::string& text);
  // Forgets what was told; true when something had been.
  bool accepted();

 private:
  std::shared_ptr<SeatSource> source_;
  std::shared_ptr<forwarding::Gate> gate_;
  mutable std::mutex mu_;
  std::optional<SeatScope> scope_, def_;
  bool narrow_ = false;
  SeatIdentity owner_, delegate_;
  std::set<std::string> told_;
  bool kick_ = false;  // a wake-up channel of capacity one
};

std::shared_ptr<Seat> NewSeat(std::shared_ptr<SeatSource> source, std::shared_ptr<forwarding::Gate> gate);

// The consent page's answer for one key: recognised keys decide, others are
// ignored.
std::pair<SeatAnswer, bool> SeatAnswerFor(unsigned char key, const SeatPlan& plan);

struct SeatWiden {
  std::vector<std::string> Capabilities, Groups;
};
// "CAP[,CAP...] [in GROUP[,GROUP...]]".
Result<SeatWiden> ParseSeatWiden(std::string_view text);
// The words joined by commas, split again, trimmed, empties and later
// duplicates dropped.
std::vector<std::string> splitWidenList(const std::vector<std::string>& words);

// The fixed refusal of an attacher without a seat.
const Error& ErrNoSeat();

}  // namespace zolva::develop::attach

template <>
struct fmt::formatter<zolva::develop::attach::SeatGrant> : fmt::formatter<std::string_view> {
  auto format(const zolva::develop::attach::SeatGrant& g, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(g.String(), ctx);
  }
};
