// The seat: a session carries the user's own platform identity as
// short-lived delegation grants of the user's develop delegate, minted on
// this laptop from the cached sign-in and never by signing in.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "develop/attach/seat.h"
#include "frame/impl.h"
#include "primitives/capabilities/capabilities.h"

namespace zolvane::sandbox::runtime::session::v1 {
class Session;
}  // namespace zolvane::sandbox::runtime::session::v1

namespace zolva::platform::facade {
class IdentitiesClient;
}  // namespace zolva::platform::facade

namespace zolva::commands::develop {

namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

// The seat's types are the attach engine's, which uploads the grants.
namespace attach = ::zolva::develop::attach;
using attach::Seat;
using attach::SeatGrant;
using attach::SeatGroup;
using attach::SeatIdentity;
using attach::SeatPlan;
using attach::SeatScope;
using attach::SeatSource;
using attach::SeatWidener;

// The capability names the seat asks for by default, in order.
const std::vector<std::string>& seatDefaultCapabilities();

// What the user holds at a group: its own set and those of its ancestors.
using heldCapabilities = std::map<std::string, capabilities::Set>;
bool holds(const heldCapabilities& held, const std::string& group, const std::string& capability);

Result<SeatScope> seatDefaultScope(const std::string& org, const std::string& orgName, const heldCapabilities& held);

// Resolves a group entry (an identifier, a path or a name) to one group.
using groupValidator = std::function<Result<SeatGroup>(const Context&, const std::string&)>;

Result<SeatScope> requestedScope(const Context& ctx, const std::string& org, const groupValidator& validate,
                                 const heldCapabilities& held, const SeatScope& defaults,
                                 const std::vector<std::string>& addCapabilities,
                                 const std::vector<std::string>& addGroups);

// The root organization of the group the session lives under.
Result<std::string> sessionOrg(const sv1::Session& session);

// The no-login refusal every seat step ends in without a live sign-in.
const Error& ErrNoLiveLogin();

class developSeatSource final : public SeatSource, public SeatWidener {
 public:
  struct Clients {
    platform::facade::IdentitiesClient* identities = nullptr;
    groupValidator validate;
  };
  // A delegate found or created: its identifier and name, and the
  // delegation audience it pins.
  struct Delegate {
    std::string id, name, audience;
  };

  Impl plat;
  std::function<Result<std::string>(const Context&, const std::string& audience, const std::vector<std::string>& caps,
                                    const std::vector<std::string>& groups)>
      mint;
  std::function<Result<Clients>(const Context&)> clients;
  // The live platform token; unset: liveToken.
  std::function<Result<std::string>(const Context&)> token;
  // The user's develop delegate in an organization; unset: found or created
  // through the identities client.
  std::function<Result<Delegate>(const Context&, const Clients&, const std::string& subject, const std::string& org)>
      delegate;

  explicit developSeatSource(Impl impl);

  Result<SeatPlan> Plan(const Context& ctx, const sv1::Session& session) override;
  Result<SeatPlan> PlanWider(const Context& ctx, const sv1::Session& session,
                             const std::vector<std::string>& capabilities,
                             const std::vector<std::string>& groups) override;
  Result<SeatGrant> Mint(const Context& ctx, const SeatScope& scope) override;
  Result<SeatGrant> Mint(const Context& ctx, const std::vector<std::string>& capabilities,
                         const std::vector<SeatGroup>& groups) {
    return Mint(ctx, SeatScope{capabilities, groups});
  }

  Result<std::string> liveToken(const Context& ctx);
  Result<Clients> loadClients(const Context& ctx);

 private:
  Result<SeatPlan> planLocked(const Context& ctx, const sv1::Session& session, const std::vector<std::string>& caps,
                              const std::vector<std::string>& groups);

  std::mutex mu_;
  std::optional<SeatPlan> plan_;
  std::string audience_;
  SeatIdentity identity_, owner_;
  std::shared_ptr<platform::facade::IdentitiesClient> identities_;
};

std::shared_ptr<developSeatSource> newDevelopSeatSource(const Context& ctx, std::istream& in, printable::Writer out,
                                                        printable::Writer err);

}  // namespace zolva::commands::develop
