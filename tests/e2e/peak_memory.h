// How much resident memory a run may reach when it must not grow on what it
// reads: a cap over what the program needs anyway. An AddressSanitizer
// build's program holds hundreds of MiB before it reads anything (shadow
// memory, the allocator's quarantine), so there the cap counts from the
// peak of `zolva --help`, measured once; elsewhere from nothing.
#pragma once

#include <functional>
#include <string>

#include "support/run_program.h"
#include "support/test_paths.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOLVA_E2E_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLVA_E2E_ASAN 1
#endif
#endif

namespace zolva::testing {

// The test and the program come from one build: sanitized together or not.
inline constexpr bool kAddressSanitized =
#ifdef ZOLVA_E2E_ASAN
    true;
#else
    false;
#endif

// The peak (KiB) a run may stay under: `capKiB` plus, in a sanitized build,
// the peak of `help` (the program run with --help).
inline long PeakCapKiB(long capKiB, const std::function<ProgramResult()>& help) {
  if (!kAddressSanitized) return capKiB;
  static const long baseline = help().maxRSSKiB;
  return baseline + capKiB;
}

// The same, with the baseline run as `zolva --help` in an isolated `home`.
inline long PeakCapKiB(long capKiB, const std::string& home) {
  return PeakCapKiB(capKiB, [&] {
    ProgramOptions help;
    help.path = ZOLVA_BIN;
    help.args = {"--help"};
    help.env = IsolatedEnv(home);
    return RunProgram(help);
  });
}

}  // namespace zolva::testing
