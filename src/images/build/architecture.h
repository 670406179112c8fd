// Processor architecture names of an image configuration's `archs`: the
// common aliases read into one canonical name, and the names other tools use
// for it (APK, OCI platform, QEMU, GNU and Rust target triplets).
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/image_configuration.h"

namespace zolva::build {

// The canonical name of an alias ("x86_64" gives "amd64"); any other text
// unchanged (case-sensitive).
Architecture ParseArchitecture(std::string_view text);

struct OCIPlatform {
  std::string OS = "linux";
  std::string Architecture;
  std::string Variant;
};

std::string ToAPK(std::string_view arch);
OCIPlatform ToOCIPlatform(std::string_view arch);
std::string ToQEmu(std::string_view arch);
std::string ToTriplet(std::string_view arch, std::string_view suffix);
std::string ToRustTriplet(std::string_view arch, std::string_view suffix);

// Whether images built for `a` run on a host of `b`; the names are compared
// as given (only `b` is normalised to pick the rule).
bool Compatible(std::string_view a, std::string_view b);

}  // namespace zolva::build
