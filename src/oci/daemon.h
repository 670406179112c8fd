// Images from the local engine (Docker's Engine API): the image export
// ("docker save" stream) read as a tarball, over the unix socket named by
// DOCKER_HOST (unix:///var/run/docker.sock when unset) or plain TCP.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "oci/image.h"
#include "oci/reference.h"

namespace zolva::oci::daemon {

struct Options {
  Context ctx = Context::Background();
  // "unix:///path" or "tcp://host:port"; empty: DOCKER_HOST or the default.
  std::string host;
  // Unbuffered reads the export again for each entry asked for, storing
  // nothing; buffered copies it once into a temporary file.
  bool buffered = true;
};

// The engine's answer to an image request; its message keeps the engine's
// words ("No such image: ...").
Result<ImagePtr> Image(const Reference& ref, const Options& opts = {});

}  // namespace zolva::oci::daemon
