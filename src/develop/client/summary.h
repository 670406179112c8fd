// Everything the develop tools say about one session, in words or JSON,
// computed from the session record and a moment the caller supplies.
#pragma once

#include "base/json.h"
#include "develop/client/describe.h"

namespace zolva::develop {

// The JSON form: keys in the record's order, empty ones left out but for
// name, label, id, short_id and state.
nlohmann::ordered_json ToJSON(const Summary& summary);

}  // namespace zolva::develop
