/*
 * Writes a Python script into the caller's folder, runs it over the given files and turns the JSON
 * it prints into one entry per YAML reader. The script skips a library it cannot import, so the
 * result may be empty. A text that a reader rejects becomes a "refused" entry instead of ending
 * the run, which keeps documents in step with files.
 */
#include "support/yaml_peers.h"

#include <unistd.h>

#include <fstream>

#include "support/run_program.h"

namespace zolva::testing {
namespace {

constexpr char kScript[] = R"(import json, sys

def plain(v):
    if isinstance(v, str):
        return v
    if isinstance(v, dict):
        return {(k if isinstance(k, str) else 'not text: %s %r' % (type(k).__name__, k)): plain(x)
                for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    return {'not text': '%s: %r' % (type(v).__name__, v)}

readers = []
try:
    from ruamel.yaml import YAML
    readers.append(('ruamel', lambda text: YAML(typ='safe').load(text)))
except ImportError:
    pass
try:
    import yaml
    readers.append(('pyyaml', yaml.safe_load))
except ImportError:
    pass

texts = []
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        texts.append(f.read())
out = []
for name, load in readers:
    docs = []
    for raw in texts:
        try:
            docs.append(plain(load(raw.decode('utf-8'))))
        except Exception as e:
            docs.append({'refused': (str(e).splitlines() or [type(e).__name__])[0]})
    out.append({'reader': name, 'documents': docs})
print(json.dumps(out))
)";

}  // namespace

std::vector<PeerRead> ReadWithPeers(const std::vector<std::string>& files, const std::string& scratch) {
  const std::string script = scratch + "/read_with_peers.py";
  std::ofstream(script) << kScript;
  ProgramOptions o;
  o.path = "/usr/bin/python3";
  o.args = {script};
  // The files follow the script's own name, so Python sees them as sys.argv[1:], in the same
  // order.
  o.args.insert(o.args.end(), files.begin(), files.end());
  std::vector<PeerRead> out;
  if (::access(o.path.c_str(), X_OK) != 0) return out;
  // A file that cannot be opened fails the run for every reader, because the script opens files
  // outside its per-document try.
  ProgramResult run = RunProgram(o);
  // A script that fails is a reader that read nothing, which every caller's
  // count of documents shows.
  if (run.status != 0) return {{"python3: " + run.err, {}}};
  for (const auto& r : nlohmann::json::parse(run.out)) out.push_back({r["reader"], r["documents"]});
  return out;
}

}  // namespace zolva::testing
