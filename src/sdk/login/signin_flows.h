// Connects the sign-in engine to the browser and device-code sign-ins of
// this package.
#pragma once

namespace zolva::login {

// Installs the two interactive flows into the sign-in engine. Idempotent.
void InstallSignInFlows();

}  // namespace zolva::login
