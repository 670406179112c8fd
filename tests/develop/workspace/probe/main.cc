// workspace-probe: a test-only driver (not installed, not a command of
// zolva) over the workspace upload engines.
//   workspace-probe plan DIR BASE [REMOTE]   the delta's counts as JSON, or why none
//   workspace-probe delta DIR BASE [REMOTE]  the delta stream on standard output
//   workspace-probe tar DIR                  the workspace tar on standard output
//   workspace-probe shareable HOME           the share rows as JSON
// Failures print the error on standard error and exit 1.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "develop/session/git.h"
#include "develop/workspace/shareable.h"
#include "develop/workspace/workspace.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace {

using namespace zolva;
using json = nlohmann::ordered_json;

int fail(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

Status writeAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(1, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errorf("writing standard output: {}", std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

// Standard output as the attach engine takes the stream: the small pieces
// (tar headers, padding, meta files) gathered, file data written as it
// comes, rather than one write per header.
class Out {
 public:
  Status operator()(std::string_view data) {
    if (data.size() >= kSmall) {
      ZOLVA_RETURN_IF_ERROR(flush());
      return writeAll(data);
    }
    if (buf_.size() + data.size() > kGathered) ZOLVA_RETURN_IF_ERROR(flush());
    buf_.append(data);
    return OkStatus();
  }
  Status flush() {
    Status st = writeAll(buf_);
    buf_.clear();
    return st;
  }

 private:
  static constexpr size_t kSmall = 16 << 10;
  static constexpr size_t kGathered = 256 << 10;
  std::string buf_;
};

int delta(const Context& ctx, const std::vector<std::string>& args, bool write) {
  auto d = workspacedelta::Plan(ctx, args[0], args[1], args.size() > 2 ? args[2] : "", {});
  if (!d) return fail(d.error().Message());
  if (write) {
    Out out;
    auto n = d->WriteTo([&](std::string_view b) { return out(b); });
    Status flushed = n ? out.flush() : OkStatus();
    Status closed = d->Close();
    if (!n) return fail(n.error().Message());
    if (!flushed.ok()) return fail(flushed.error().Message());
    if (!closed.ok()) return fail(closed.error().Message());
    return 0;
  }
  const auto& s = d->stats;
  std::cout << json{{"commits", s.Commits}, {"files", s.Files},          {"deleted", s.Deleted},
                    {"pack_bytes", s.PackBytes}, {"bytes", s.Bytes}, {"unlisted", s.Unlisted}}
                   .dump()
            << "\n";
  return d->Close().ok() ? 0 : 1;
}

int tar(const Context& ctx, const std::string& dir) {
  develop::Git git;
  develop::Ref ref;
  ref.Kind = develop::Kind::Directory;
  ref.Dir = dir;
  auto local = git.Local(ctx, ref);
  if (!local) return fail(local.error().Message());
  auto ws = develop::PlanWorkspace(ctx, git, *local);
  if (!ws) return fail(ws.error().Message());
  std::cerr << ws->Describe() << "\n";
  localtree::Stats stats;
  Out out;
  Status st = ws->WriteTar(ctx, [&](std::string_view b) { return out(b); }, stats);
  if (st.ok()) st = out.flush();
  for (const std::string& w : develop::ExposedWarnings(*ws)) std::cerr << w << "\n";
  if (!st.ok()) return fail(st.error().Message());
  std::cerr << json{{"files", stats.Files}, {"bytes", stats.Bytes}, {"skipped", stats.Skipped}}.dump() << "\n";
  return 0;
}

int shareable(const std::string& home) {
  json rows = json::array();
  for (const develop::shareRow& r : develop::discoverShareable(home)) {
    json j{{"kind", zolvane::sandbox::runtime::session::v1::SharedItem::Kind_Name(r.key.kind())}, {"name", r.key.name()}, {"label", r.label}, {"where", r.where},
           {"why", r.why},       {"files", r.files},     {"real", r.real},   {"refused", r.refused}};
    if (r.item) j["digest"] = r.item->Digest;
    rows.push_back(j);
  }
  std::cout << rows.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Context ctx = Context::Background();
  if (args.size() >= 3 && (args[0] == "plan" || args[0] == "delta")) {
    return delta(ctx, {args.begin() + 1, args.end()}, args[0] == "delta");
  }
  if (args.size() == 2 && args[0] == "tar") return tar(ctx, args[1]);
  if (args.size() == 2 && args[0] == "shareable") return shareable(args[1]);
  return fail("usage: workspace-probe plan|delta DIR BASE [REMOTE] | tar DIR | shareable HOME");
}
