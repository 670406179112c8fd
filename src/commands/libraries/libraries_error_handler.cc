// Guidance for failed libraries operations, matched on what went wrong.
#include <fmt/format.h>

#include "base/sanitize.h"
#include "commands/libraries/libraries.h"
#include "frame/loglevel.h"

namespace zolva::commands::libraries {

namespace {

bool contains(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

struct Hint {
  std::initializer_list<std::string_view> when;
  std::initializer_list<std::string_view> lines;
};

const Hint kHints[] = {
    {{"No organization found"},
     {"Invalid parent organization\n\n", "The specified organization was not found.\n",
      "Run 'zolva iam organizations list' to see available organizations.\n"}},
    {{"connection refused", "no such host", "dial tcp", "i/o timeout"},
     {"Network connectivity issue\n\n", "Unable to connect to required services. Please check:\n",
      "1. Your internet connection\n", "2. Any firewall or proxy settings\n",
      "3. If the service is temporarily unavailable, try again later\n"}},
    {{"401", "403", "unauthorized", "forbidden"},
     {"Authentication failed with Zolvane services\n\n", "This may be due to:\n",
      "1. Expired zolva credentials - run 'zolva auth login'\n",
      "2. Invalid parent organization - check with 'zolva iam organizations list'\n",
      "3. Missing required permissions for the specified organization\n"}},
    {{"resource temporarily unavailable"},
     {"System resources exhausted\n\n", "This typically happens when verifying many artifacts in parallel.\n",
      "Try:\n", "1. analyzing fewer artifacts at once\n", "2. Running with --concurrency=1 to disable parallelism\n"}},
    {{"pnpm store v3 not supported"},
     {"pnpm store v3 is not supported\n\n",
      "pnpm versions before 10 used a store format with a known collision bug.\n", "To fix this:\n",
      "1. Check your pnpm version: pnpm --version\n", "2. Upgrade to pnpm 10+: npm install -g pnpm@latest\n",
      "3. Clear the old store: pnpm store prune\n", "4. Reinstall dependencies: pnpm install\n"}},
    {{"pnpm store not found"},
     {"pnpm store not found\n\n", "The specified directory does not appear to be a pnpm store.\n",
      "To find your pnpm store:\n", "1. Run: pnpm store path\n",
      "2. Use that path with: zolva libraries verify \"$(pnpm store path)\"\n"}},
    {{"authentication required for remote attestation verification"},
     {"Authentication required\n\n", "Remote attestation verification requires Zolvane authentication.\n",
      "To fix this:\n", "1. Log in: zolva auth login\n",
      "2. Specify your organization: zolva libraries verify --parent your-org <path>\n"}},
};

}  // namespace

std::vector<Error> LibrariesError::Causes() const {
  if (!cause_) return {};
  return {cause_};
}

std::string errorGuidance(const Error& err, bool verbose) {
  if (!err) return "";
  verbose = verbose || loglevel::Threshold().load() <= loglevel::kInfo;
  std::string out;
  if (const auto* lib = err.As<LibrariesError>()) {
    if (!lib->details().empty()) out += style::Sanitize(lib->details()) + "\n";
    if (!lib->remedies().empty()) {
      out += "\nTo fix this:\n";
      for (size_t i = 0; i < lib->remedies().size(); ++i) {
        out += fmt::format("{}. {}\n", i + 1, style::Sanitize(lib->remedies()[i]));
      }
    }
    if (lib->cause() && verbose) out += fmt::format("\nCause: {}\n", style::Sanitize(lib->cause().Message()));
    return out;
  }
  const std::string text = err.Message();
  for (const Hint& h : kHints) {
    if (!contains(text, h.when)) continue;
    for (std::string_view line : h.lines) out += line;
    return out;
  }
  // The flag named is the listed one: verify's own --verbose.
  if (!verbose) out += "Run with --verbose for more details\n";
  return out;
}

}  // namespace zolva::commands::libraries
