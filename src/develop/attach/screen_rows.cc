// The session menu's rows of the credential and sharing pages. Each adds
// its row (or none) through `add`, in the menu's order.
#include "develop/attach/screen.h"
#include "develop/attach/screen_creds.h"

namespace zolva::develop::attach {

void credentialsRow(Screen& s, const AddRow& add) {
  add(0, "Credentials", "", [&s](const Context& ctx, StdinPump& pump) { return credentialsPage(s, ctx, pump); });
}

void shareRow(Screen& s, const AddRow& add) {
  add(0, "Share from laptop", "your skills and Claude Code instructions", [&s](const Context& ctx, StdinPump& pump) {
    Acted a;
    a.close = shareScreen(s, ctx, pump);
    return a;
  });
}

}  // namespace zolva::develop::attach
