// The wire form of an image-assembly configuration, for the image-assembly
// service's build call.
#pragma once

#include "platform/registry/image_configuration.h"
#include "zolvane/platform/registry/v1/kestil.platform.pb.h"

namespace zolva::platform::registryv1 {

// Carries every value exactly as the configuration holds it: no
// validation, sorting, trimming or defaults. `include` and the layer format
// are not carried; contents, accounts and entrypoint are always present,
// layering and certificates only when the configuration has those sections.
::zolvane::platform::registry::KestilConfig ToKestilProto(build::ImageConfiguration config);

}  // namespace zolva::platform::registryv1
