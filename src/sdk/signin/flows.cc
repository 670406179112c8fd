/*
 * Keeps the process-wide hooks through which the sign-in engine reaches the interactive flows and
 * the preference prompt, without depending on their implementations. One mutex guards both;
 * readers copy a hook under it and call the copy after releasing it.
 */
#include "sdk/signin/flows.h"

#include <mutex>

#include "frame/impl.h"

namespace zolva::signin {

namespace {

std::mutex& flowsLock() {
  static std::mutex mu;
  return mu;
}

// Built on first use, so it is ready even for a call made during static initialisation. Touch it
// only with flowsLock() held.
Flows& installed() {
  static Flows flows;
  return flows;
}

}  // namespace

Flows CurrentFlows() {
  Flows f;
  {
    std::lock_guard<std::mutex> held(flowsLock());
    f = installed();
  }
  // Gaps are filled in the copy alone, so callers can call all three members unchecked and a later
  // SetFlows still takes effect.
  if (!f.browser) {
    f.browser = [](const Context&, const Impl&, const BrowserSignIn&) -> Result<BrowserTokens> {
      return NewError("browser sign-in is not available");
    };
  }
  if (!f.isSignInError) f.isSignInError = [](const Error&) { return false; };
  if (!f.deviceFlow) {
    f.deviceFlow = [](const Context&, const Impl&, const DeviceFlowSignIn&) -> Result<std::string> {
      return NewError("device-code sign-in is not available");
    };
  }
  return f;
}

PreferenceSaver& preferenceSaver() {
  static PreferenceSaver saver;
  return saver;
}

void SetPreferenceSaver(PreferenceSaver saver) {
  std::lock_guard<std::mutex> held(flowsLock());
  preferenceSaver() = std::move(saver);
}

void promptToSavePreference(const Context& ctx, const Impl& impl, const std::string& message,
                            const std::string& key, const std::string& value) {
  PreferenceSaver saver;
  {
    std::lock_guard<std::mutex> held(flowsLock());
    saver = preferenceSaver();
  }
  // Called without the lock, since a prompt may wait long for the user. With no saver installed
  // nothing is asked.
  if (saver) saver(ctx, *impl.In, *impl.Err, message, key, value);
}

void SetFlows(Flows flows) {
  std::lock_guard<std::mutex> held(flowsLock());
  installed() = std::move(flows);
}

}  // namespace zolva::signin
