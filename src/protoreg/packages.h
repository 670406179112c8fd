// Registering the recorded descriptors of one proto package only (kept apart
// from deferred.h, which every generated file includes).
#pragma once

#include <string_view>

namespace zolva::protoreg {

// Registers the recorded files of one proto package (those in its folder,
// or in its folder's v1/ for an unversioned package), with their imports:
// a lookup of a few services need not pay for every definition.
void RegisterPackage(std::string_view package);

}  // namespace zolva::protoreg
