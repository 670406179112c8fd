// laptop-probe: a test-only driver over the laptop's credential sources.
// It prints where each credential comes from and when it expires, never
// the secret.
//   laptop-probe describe HOSTNAME
//   laptop-probe claude | vertex
//   laptop-probe adc [--token-url URL]
#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/sanitize.h"
#include "develop/forwarding/catalog.h"
#include "develop/laptop/claude.h"
#include "develop/laptop/forwarder.h"
#include "signin/googleadc/googleadc.h"

namespace {

using namespace zolva;

void line(const std::string& text) { std::printf("%s\n", style::SanitizeStripNewlines(text).c_str()); }

std::string expiry(const Time& t) { return t.set ? FormatRFC3339(t) : "none"; }

int describe(const std::string& hostname) {
  auto entry = forwarding::Catalog::Default().Lookup(hostname);
  if (!entry) {
    line("error: no catalog endpoint " + hostname);
    return 1;
  }
  line(laptop::Forwarder::New()->Describe(*entry));
  return 0;
}

int claude() {
  laptop::Claude c = laptop::NewClaude();
  line(std::string("has claude: ") + (c.HasClaude(Context::Background()) ? "yes" : "no"));
  auto got = c.Get(Context::Background());
  if (!got.ok()) {
    line("error: " + got.error().Message());
    return 1;
  }
  line("source: " + std::to_string(static_cast<int>(got->Source())));
  line("where: " + got->Where());
  line("expires: " + expiry(got->ExpiresAt));
  line("recheck: " + FormatDuration(got->Recheck()));
  return 0;
}

int vertex() {
  laptop::Claude c = laptop::NewClaude();
  Error err;
  auto [v, uses] = c.ClaudeCodeVertexConfig(&err);
  line(std::string("uses vertex: ") + (uses ? "yes" : "no"));
  line("project: " + v.Project + " (from " + v.ProjectFrom + ")");
  line("region: " + v.Region);
  if (auto helper = c.VertexHelper()) line("helper: " + (*helper)->Describe());
  if (err) line("warning: " + err.Message());
  return 0;
}

int adc(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "--token-url") {
    auto endpoint = googleadc::GoogleEndpoint();
    endpoint.token_url = args[1];
    googleadc::SetGoogleEndpoint(endpoint);
  }
  auto read = googleadc::Read(Context::Background());
  if (!read.ok()) {
    line("error: " + read.error().Message());
    return 1;
  }
  line(read->String());
  if (auto refresh = read->UserRefresh()) line(refresh->String());
  auto minted = googleadc::Mint(Context::Background());
  if (!minted.ok()) {
    line("mint error: " + minted.error().Message());
    return 1;
  }
  line(minted->String());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "describe") return describe(args[1]);
  if (args.size() == 1 && args[0] == "claude") return claude();
  if (args.size() == 1 && args[0] == "vertex") return vertex();
  if (!args.empty() && args[0] == "adc") return adc({args.begin() + 1, args.end()});
  std::fprintf(stderr, "usage: laptop-probe describe HOSTNAME | claude | vertex | adc [--token-url URL]\n");
  return 2;
}
