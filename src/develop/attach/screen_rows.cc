// The session menu's rows of the credential and sharing pages. Each adds
// its row (or none) through `add`, in the menu's order.
#include "develop/attach/screen.h"

namespace zolva::develop::attach {

void credentialsRow(Screen&, const AddRow&) {}

void shareRow(Screen&, const AddRow&) {}

}  // namespace zolva::develop::attach
