// The attach engine's wait for a live session, in the form the session
// client's AwaitLive takes, for the commands that need a live session
// without attaching to it (`develop check`).
#pragma once

#include <functional>
#include <memory>

#include "develop/attach/attacher.h"
#include "develop/client/client.h"

namespace zolva::develop::attach {

// The live wait of the engine over the Sessions API that `engine` gives
// once a wait is needed (a live session needs none): a parked session is
// resumed, the wait's lines go to the writer the client hands it, and a
// session that does not come back within the resume limit, or is reaped
// meanwhile, is an error naming it. It sleeps on the attacher's own clock,
// bounded by that limit (in zolva_develop_attach).
develop::LiveWait ResumingWait(std::function<Result<std::shared_ptr<SessionAttacher>>()> engine);

}  // namespace zolva::develop::attach
