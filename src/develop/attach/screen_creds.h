// The session menu's pages for credentials: the seat's consent page, the
// Credentials list with each endpoint's actions, the claude route pages,
// the share page, and `pick`, the loop of a page whose only input is a
// choice from a list.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "develop/attach/screen.h"
#include "develop/attach/seat.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {

// What a sub-page returns: a note for the page that opened it, and whether
// the whole menu closes now.
struct PageResult {
  std::string message;
  bool close = false;
};

// Draws the page around the list and waits for a choice: (index, close);
// -1 when the page was closed (back) or the menu closes.
std::pair<int, bool> pick(Screen& s, const Context& ctx, StdinPump& pump, List& list, Page page);
// The text wrapped to the menu's width less 2.
std::vector<std::string> wrapped(Screen& s, const std::string& text);

// The seat's consent page; `planner` absent: the seat's source plans for
// the screen's session. `approved` reports an approval.
using SeatPlanner = std::function<Result<SeatPlan>(const Context&)>;
PageResult seatConsent(Screen& s, const Context& ctx, StdinPump& pump, const SeatPlanner& planner,
                       bool* approved = nullptr);

// The Credentials list; close: the menu closes.
Acted credentialsPage(Screen& s, const Context& ctx, StdinPump& pump);
PageResult credentialActions(Screen& s, const Context& ctx, StdinPump& pump, const sv1::EndpointConsent& record,
                             const std::string& state);

// The claude route: the switch item of the actions page, and the switch.
Item claudeSwitchItemOf(Screen& s, const Context& ctx);
PageResult switchClaude(Screen& s, const Context& ctx, StdinPump& pump);

// The share page; true: the menu closes.
bool shareScreen(Screen& s, const Context& ctx, StdinPump& pump);

}  // namespace zolva::develop::attach
