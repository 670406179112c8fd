// Validate over a generated 2,000-job document shaped like a large
// monorepo's checks: needs chains, tree inputs, git inputs, outputs,
// egress allow-lists, gates and foreach instances with their own networks.
#include <string>

#include <benchmark/benchmark.h>

#include "checks/workflowlint/lint.h"
#include "checks/workflowlint/report.h"
#include "checks/workflowlint/triggers.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace {

namespace wf = ::zolvane::sandbox::runtime::workflow::v1;

// The one source of job names: the map key, the needs entries and the tree references must agree
// exactly, so all of them go through here.
std::string jobName(int i) { return "svc/component-" + std::to_string(i) + "/test"; }

// Builds the document from the job index alone, so equal counts give equal documents. Dependencies
// point only to lower-numbered jobs, which keeps the graph free of cycles.
wf::Workflow generate(int jobs) {
  wf::Workflow w;
  w.set_name("monorepo");
  (*w.mutable_resource_classes())["gpu"].set_cpus(8);
  auto& plan = (*w.mutable_plans())[".zolvane/ci/shards.yaml#shards"];
  plan.mutable_environment()->add_packages("python-3.12");
  plan.add_cmd("plan-shards");
  for (int i = 0; i < jobs; ++i) {
    // Indexing a protobuf map inserts an empty job under a new key. The index is part of the name,
    // so no two rounds share an entry and the map ends with exactly the requested number of jobs.
    wf::Job& job = (*w.mutable_jobs())[jobName(i)];
    job.mutable_environment()->add_packages("go-1.22");
    job.mutable_environment()->add_packages("make");
    (*job.mutable_environment()->mutable_variables())["CGO_ENABLED"] = "0";
    job.set_working_directory("svc/component-" + std::to_string(i));
    // Jobs 1, 4, 7 and so on use "gpu", the resource class defined on this document above; the
    // names must match.
    job.set_resources(i % 3 == 0 ? "large-arm64" : (i % 3 == 1 ? "gpu" : ""));
    job.mutable_timeout()->set_seconds(1800);
    // One pattern covers the job's own directory, and the next, go.mod, is shared by every job.
    job.mutable_when()->add_changed("svc/component-" + std::to_string(i) + "/**");
    job.mutable_when()->add_changed("go.mod");
    for (int s = 0; s < 3; ++s) {
      auto* step = job.add_steps();
      step->set_id("s" + std::to_string(s));
      step->add_cmd("make");
      step->add_cmd("target-" + std::to_string(s));
    }
    job.set_network(wf::NETWORK_MODE_EXTERNAL);
    for (const char* e : {"proxy.golang.org", "*.example.com", "10.0.0.0/8", "sum.golang.org"}) job.add_egress(e);
    (*job.mutable_outputs())["bin"].set_path("out/bin");
    auto* git = job.add_inputs();
    git->set_path("third_party/lib");
    git->mutable_git()->set_repo("https://github.com/org/lib");
    git->mutable_git()->set_ref("0123456789abcdef0123456789abcdef01234567");
    // Each job needs the two before it, as far as they exist: job 0 needs none, job 1 needs job 0,
    // job 5 needs jobs 4 and 3. With 2,000 jobs that makes 3,997 edges.
    for (int d = 1; d <= 2 && i - d >= 0; ++d) {
      const std::string producer = jobName(i - d);
      job.add_needs(producer);
      auto* tree = job.add_inputs();
      tree->set_path("deps/" + std::to_string(d));
      // The suffix names the "bin" output that every job declares above. Renaming that output
      // without changing this would leave the references pointing at nothing.
      tree->set_tree(producer + ".bin");
    }
    // With 2,000 jobs this picks 200 of them, giving 400 foreach entries, each with its own egress
    // list beside the job's.
    if (i % 10 == 0) {
      for (const char* os : {"linux", "darwin"}) {
        auto* entry = job.mutable_foreach()->add_entries();
        entry->set_name(os);
        entry->mutable_network()->add_egress("a.example.com");
        entry->mutable_network()->add_egress("10.1.2.0/24");
      }
    }
  }
  return w;
}

void BM_Validate2000Jobs(benchmark::State& state) {
  // Generated once outside the loop and passed as const, so each iteration validates the same
  // document.
  const wf::Workflow w = generate(2000);
  size_t refusals = 0;
  for (auto _ : state) {
    auto res = zolva::workflowlint::Validate(&w);
    refusals = res->Refusals.size();
    benchmark::DoNotOptimize(res);
  }
  // A changed count signals that the generated document or the rules have changed, and that times
  // from before and after measure different work.
  state.counters["refusals"] = static_cast<double>(refusals);
}
BENCHMARK(BM_Validate2000Jobs)->Unit(benchmark::kMillisecond);

void BM_TriggerGraph2000Jobs(benchmark::State& state) {
  const wf::Workflow w = generate(2000);
  for (auto _ : state) {
    // Both triggers go into one call, so the time covers the pair rather than one trigger.
    benchmark::DoNotOptimize(zolva::workflowlint::ValidateTriggerGraph(&w, {wf::TRIGGER_PRESUBMIT, wf::TRIGGER_POSTSUBMIT}));
  }
}
BENCHMARK(BM_TriggerGraph2000Jobs)->Unit(benchmark::kMillisecond);

// Every job refused several times: the report groups 2,000-path findings.
void BM_Report2000RefusedJobs(benchmark::State& state) {
  wf::Workflow w = generate(2000);
  // Bound by reference, so the edits land in the document itself. A copy would leave the jobs as
  // generate made them.
  for (auto& [name, job] : *w.mutable_jobs()) {
    job.set_user("Builder");
    // Set beside the packages that generate already gave the job, so each environment now carries
    // both.
    job.mutable_environment()->set_image("alpine");
  }
  // Validated once before the loop, so only the building of the report is timed.
  const auto res = zolva::workflowlint::Validate(&w);
  for (auto _ : state) benchmark::DoNotOptimize(zolva::workflowlint::Report(res->Refusals));
  state.counters["refusals"] = static_cast<double>(res->Refusals.size());
}
BENCHMARK(BM_Report2000RefusedJobs)->Unit(benchmark::kMillisecond);

}  // namespace
