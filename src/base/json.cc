// The one copy of the JSON classes base/json.h declares explicitly
// instantiated.
#include "base/json.h"

#define ZOLVA_JSON_INSTANTIATE(...) template class __VA_ARGS__;
ZOLVA_JSON_INSTANTIATIONS(ZOLVA_JSON_INSTANTIATE)
