// The run records on the wire and in JSON, and the readings callers rely
// on: outcome names and filters, names, commits, reporter state, texts,
// failed steps, go test events and egress adoption.
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>

#include "checks/runs/egress.h"
#include "checks/runs/names.h"
#include "checks/runs/outcome.h"
#include "checks/runs/records.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.pb.h"

namespace zolva::runs {
namespace {

namespace pb = ::google::protobuf;

// The expected strings compare this text exactly, so field order and omitted fields matter. EXPECT
// does not stop the test: a failed conversion is recorded and whatever text was written is still
// returned.
std::string toJSON(const pb::Message& m) {
  std::string out;
  EXPECT_TRUE(pb::util::MessageToJsonString(m, &out).ok());
  return out;
}

// M stands only in the return type, so callers must name it. The default parser rejects unknown
// field names, so a misspelt key in a test's JSON fails here, with the JSON printed.
template <class M>
M fromJSON(const std::string& json) {
  M m;
  EXPECT_TRUE(pb::util::JsonStringToMessage(json, &m).ok()) << json;
  return m;
}

// Three properties of the wire form: unset fields leave no trace in JSON, parsing and serializing
// again gives equal bytes, and fields the schema no longer names survive a round trip.
TEST(RecordsTest, AVerdictWithoutJobsWritesOnlyWhatIsSetAndKeepsReservedFieldsAsUnknown) {
  verdict::Verdict v;
  v.set_outcome(verdict::OUTCOME_FAILED);
  v.mutable_workflow_digest()->set_hash("h");
  EXPECT_EQ(toJSON(v), R"({"outcome":"OUTCOME_FAILED","workflowDigest":{"hash":"h"}})");
  verdict::Verdict back;
  ASSERT_TRUE(back.ParseFromString(v.SerializeAsString()));
  EXPECT_EQ(back.SerializeAsString(), v.SerializeAsString());

  // Fields 1 and 2 (strings "old" and "x") then outcome 1.
  const std::string wire = std::string("\x0a\x03old\x12\x01x\x18\x01", 10);
  verdict::Verdict reserved;
  ASSERT_TRUE(reserved.ParseFromString(wire));
  EXPECT_EQ(reserved.outcome(), verdict::OUTCOME_PASSED);
  // Unknown fields are reachable only through reflection. Two entries show that both strings were
  // kept while the outcome was still read as a known field.
  EXPECT_EQ(reserved.GetReflection()->GetUnknownFields(reserved).field_count(), 2);
  // Re-encoded after the known fields, unchanged.
  EXPECT_EQ(reserved.SerializeAsString(), std::string("\x18\x01\x0a\x03old\x12\x01x", 10));

  // CacheMount's 11 to 13 the same way; nested instances keep their nesting.
  verdict::CacheMount mount;
  ASSERT_TRUE(mount.ParseFromString(std::string("\x58\x01\x60\x01\x68\x01", 6)));
  EXPECT_EQ(mount.GetReflection()->GetUnknownFields(mount).field_count(), 3);
  // JobResult contains itself through instances, so the binary round trip must carry two levels
  // below the top: a, then a/1, then a/1/x.
  auto nested = fromJSON<verdict::JobResult>(R"({"name":"a","instances":[{"name":"a/1","instances":[{"name":"a/1/x"}]}]})");
  verdict::JobResult again;
  ASSERT_TRUE(again.ParseFromString(nested.SerializeAsString()));
  EXPECT_EQ(again.instances(0).instances(0).name(), "a/1/x");
}

// A number with no enumerator must survive both naming and the wire, and a field set to its
// default must stay distinct from one never set.
TEST(RecordsTest, EnumerationsAreOpenAndPresenceIsKept) {
  EXPECT_EQ(OutcomeName(7), "7");
  EXPECT_EQ(OutcomeName(0), "OUTCOME_UNSPECIFIED");
  EXPECT_EQ(OutcomeWord(verdict::OUTCOME_DEPENDENCY_FAILED), "dependency_failed");
  wr::WorkflowRun run;
  // Open enumerations keep an unknown number in the field itself, so 7 reads back as 7 instead of
  // falling to zero.
  run.set_outcome(static_cast<verdict::Outcome>(7));
  wr::WorkflowRun back;
  ASSERT_TRUE(back.ParseFromString(run.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.outcome()), 7);

  // A field with presence is encoded even when it holds the empty string, so the two events differ
  // in bytes as well as in JSON.
  wr::RunEvent empty, absent;
  empty.set_message("");
  EXPECT_NE(empty.SerializeAsString(), absent.SerializeAsString());
  EXPECT_EQ(toJSON(empty), R"({"message":""})");
  EXPECT_EQ(toJSON(absent), "{}");
  wr::RunLimits zero, none;
  zero.set_max_vms(0);
  EXPECT_TRUE(zero.has_max_vms());
  EXPECT_FALSE(none.has_max_vms());
  // The getter returns 0 for both messages, so code that must tell an explicit zero from an unset
  // limit has to ask has_max_vms() first.
  EXPECT_EQ(none.max_vms(), 0);
}

// Fields are set here in a different order from the expected text: the head revision is set first
// and printed last. The JSON order comes from the schema, not from the calls.
TEST(RecordsTest, TheEventContextKeepsProtoNamesInsideACamelCaseRecord) {
  wr::WorkflowRun run;
  run.set_github_head_revision("abc");
  run.mutable_source_context()->mutable_github()->set_owner("o");
  // Protobuf JSON writes 64-bit integers as strings, which is why the expected text has "4" in
  // quotes.
  run.mutable_source_context()->mutable_github()->set_pull_request(4);
  auto* pr = run.mutable_context()->mutable_github()->mutable_pull_request();
  pr->set_html_url("https://github.com/o/r/pull/4");
  pr->set_body_sha256("ff");
  pr->mutable_author()->set_login("me");
  run.mutable_context()->set_rerun_of("instances/i/runs/r0");
  EXPECT_EQ(toJSON(run),
            R"({"sourceContext":{"github":{"owner":"o","pullRequest":"4"}},)"
            R"("context":{"rerun_of":"instances/i/runs/r0","github":{"pull_request":{"html_url":"https://github.com/o/r/pull/4",)"
            R"("author":{"login":"me"},"body_sha256":"ff"}}},"githubHeadRevision":"abc"})");
}

// An empty filter succeeds with no outcome, meaning no restriction, which callers must keep apart
// from a refused word. Case does not matter and the OUTCOME_ prefix may be given, but real
// enumerators such as not_instantiated are still refused.
TEST(RecordsTest, OutcomeFilters) {
  struct Case {
    const char* filter;
    std::optional<verdict::Outcome> want;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, true},
      {"passed", verdict::OUTCOME_PASSED, true},
      {"dependency-failed", verdict::OUTCOME_DEPENDENCY_FAILED, true},
      {"OUTCOME_passed", verdict::OUTCOME_PASSED, true},
      {"Cancelled", verdict::OUTCOME_CANCELLED, true},
      {"not_instantiated", std::nullopt, false},
      {"unspecified", std::nullopt, false},
      {"flaky", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto got = ParseOutcomeFilter(c.filter);
    // This must be an ASSERT: the value is dereferenced below, which needs a result that really
    // succeeded. For refused words the want column is not compared.
    ASSERT_EQ(got.ok(), c.ok) << c.filter;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.filter;
    }
  }
  // The message offers dependency-failed with a hyphen, the filter spelling, although OutcomeWord
  // writes the same outcome with an underscore.
  EXPECT_EQ(ParseOutcomeFilter("not_instantiated").error().Message(),
            "unknown outcome \"not_instantiated\": use passed, failed, errored, dependency-failed or cancelled");
}

// An outcome may already be recorded while a run is still going, so the phase is part of the
// answer. An unspecified outcome gives nothing even when the phase is DONE.
TEST(RecordsTest, OutcomesCountOnlyWhenDone) {
  EXPECT_EQ(FinalOutcome(wr::RUNNING, verdict::OUTCOME_FAILED), std::nullopt);
  EXPECT_EQ(FinalOutcome(wr::DONE, verdict::OUTCOME_UNSPECIFIED), std::nullopt);
  EXPECT_EQ(FinalOutcome(wr::DONE, verdict::OUTCOME_FAILED), verdict::OUTCOME_FAILED);
  wr::Run run;
  run.set_phase(wr::DONE);
  // A finished run that was never instantiated does not count as failed, while a cancelled one
  // does. Putting the phase back to RUNNING withdraws the failure although the outcome stays.
  run.set_outcome(verdict::OUTCOME_NOT_INSTANTIATED);
  EXPECT_FALSE(RunFailed(run));
  run.set_outcome(verdict::OUTCOME_CANCELLED);
  EXPECT_TRUE(RunFailed(run));
  run.set_phase(wr::RUNNING);
  EXPECT_FALSE(RunFailed(run));
}

// The conversion keeps the workflow run's own name, so the result still carries a workflowRuns
// path. The jobs and the workflow name have no place in the expected run, while the commits,
// cancel time and weakenings carry over.
TEST(RecordsTest, ALoneWorkflowRunReadsAsARunOfItsOwn) {
  auto lone = fromJSON<wr::WorkflowRun>(
      R"({"name":"instances/i/workflowRuns/w","phase":"DONE","outcome":"OUTCOME_PASSED","jobs":[{"name":"j"}],
          "sourceContext":{"revision":"abc"},"githubMergeTree":"t","githubHeadRevision":"h","workflow":"ci",
          "deferredWeakenings":[{"check":"c","key":"when"}],"cancelTime":"2026-01-01T00:00:00Z"})");
  EXPECT_TRUE(NamesWorkflowRun(lone.name()));
  EXPECT_FALSE(NamesWorkflowRun("instances/i/runs/r"));
  wr::Run run = WorkflowRunAsRun(lone);
  EXPECT_EQ(toJSON(run),
            R"({"name":"instances/i/workflowRuns/w","sourceContext":{"revision":"abc"},"phase":"DONE",)"
            R"("outcome":"OUTCOME_PASSED","cancelTime":"2026-01-01T00:00:00Z","deferredWeakenings":[{"check":"c","key":"when"}],)"
            R"("githubHeadRevision":"h","githubMergeTree":"t"})");
  // The cancel time is set, but the run is DONE, so no cancellation is pending any more.
  EXPECT_FALSE(CancellationPending(run));
  // The fields are cleared one at a time to walk down the precedence: a merge tree gives
  // kLateMerge even beside a head revision, a head revision alone gives kTestMerge, and neither
  // gives kCommit. PullRequestCommit likewise falls back from "h" to the source revision "abc".
  EXPECT_EQ(TestedCommitOf(run), TestedCommit::kLateMerge);
  EXPECT_EQ(PullRequestCommit(run), "h");
  run.clear_github_merge_tree();
  EXPECT_EQ(TestedCommitOf(run), TestedCommit::kTestMerge);
  run.clear_github_head_revision();
  EXPECT_EQ(TestedCommitOf(run), TestedCommit::kCommit);
  EXPECT_EQ(PullRequestCommit(run), "abc");
}

TEST(RecordsTest, ReporterState) {
  auto agg = ReadReporterAggregate(
      R"({"aggregate":{"id":12,"status":"completed","details":{"runName":"","title":"merge failed","error":"conflict","unstaged":true}}})");
  ASSERT_TRUE(agg);
  EXPECT_EQ(agg->id, 12);
  // The status is completed and runName is empty, so the report ended without naming a run.
  EXPECT_TRUE(agg->CompletedWithoutRun());
  EXPECT_TRUE(agg->unstaged);
  EXPECT_EQ(agg->title, "merge failed");
  // Only the status differs between the two copies, which is enough to count as a newer report. An
  // aggregate compared with itself has reported nothing new.
  ReporterAggregate earlier = *agg;
  earlier.status = "in_progress";
  EXPECT_TRUE(agg->ReportedSince(earlier));
  EXPECT_FALSE(agg->ReportedSince(*agg));
  // Absent text, broken JSON, a non-object, a missing key and a value of the wrong type all read
  // as no aggregate, so callers need no separate error path.
  for (const char* none : {"", "not json", "[1]", R"({"other":1})", R"({"aggregate":"x"})"}) {
    EXPECT_FALSE(ReadReporterAggregate(none)) << none;
  }
}

// Two keys have wording of their own; a key such as timeout falls back to the key followed by
// "weakened".
TEST(RecordsTest, TextsOfWeakeningsAndRequestLabels) {
  wr::DeferredWeakening w;
  w.set_key("when");
  EXPECT_EQ(WeakeningText(w), "made to run only on request");
  w.set_key("advisory");
  EXPECT_EQ(WeakeningText(w), "made advisory");
  w.set_key("timeout");
  EXPECT_EQ(WeakeningText(w), "timeout weakened");

  wr::JobRun job;
  job.set_name("lint/linux");
  // The accessor ends in an underscore because template is a C++ keyword. The template wins over
  // the job name, so lint/linux is labelled as lint.
  job.set_template_("lint");
  EXPECT_EQ(RequestLabel("ci", job), "ci/run:ci/lint");
  EXPECT_EQ(RequestLabel("", job), "ci/run:lint");
  job.clear_template_();
  // "w/" and 41 more characters make 43: under 44; one more is not.
  job.set_name(std::string(41, 'c'));
  EXPECT_EQ(RequestLabel("w", job), "ci/run:w/" + std::string(41, 'c'));
  job.set_name(std::string(42, 'c'));
  // "w/" and 42 characters make 44, so the workflow part is dropped and the job name stays whole.
  // With the seven characters of "ci/run:", the longest qualified label is 7 + 43 = 50 characters.
  EXPECT_EQ(RequestLabel("w", job), "ci/run:" + std::string(42, 'c'));
}

TEST(RecordsTest, TheFailedStepPrefersOneWithAFailureRecord) {
  auto job = fromJSON<wr::JobRun>(
      R"({"steps":[{"name":"ok","phase":"DONE","outcome":"OUTCOME_PASSED"},
                   {"name":"early","phase":"DONE","outcome":"OUTCOME_ERRORED"},
                   {"name":"running","phase":"RUNNING","outcome":"OUTCOME_FAILED","failure":{}},
                   {"name":"recorded","phase":"DONE","outcome":"OUTCOME_FAILED","failure":{"reason":"r"}}]})");
  ASSERT_TRUE(FailedStep(job));
  // The running step has a failure record too, but it is not DONE and is passed over. The step
  // "early" comes first yet has no record, so "recorded" wins.
  EXPECT_EQ(FailedStep(job)->name(), "recorded");
  // Without the recorded step the choice falls back to "early". The second deletion removes
  // "early" and "running", leaving one passed step and therefore null.
  job.mutable_steps()->DeleteSubrange(3, 1);
  EXPECT_EQ(FailedStep(job)->name(), "early");
  job.mutable_steps()->DeleteSubrange(1, 2);
  EXPECT_EQ(FailedStep(job), nullptr);
}

TEST(RecordsTest, GoTestEventsAndTrustRecords) {
  wr::LogRange range;
  range.set_offset(10);
  range.set_end(90);
  auto event = ReadGoTestEvent(R"({"Action":"fail","Package":"p","Test":"TestX"})", range);
  ASSERT_TRUE(event.ok());
  EXPECT_EQ(event->test, "TestX");
  // An empty test name, a missing package, text that is not JSON and a package of the wrong type
  // share one message, built from the range rather than from the log's contents.
  for (const char* bad : {R"({"Package":"p","Test":""})", R"({"Test":"T"})", "not json", R"({"Package":1,"Test":"T"})"}) {
    auto refused = ReadGoTestEvent(bad, range);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().Message(), "log bytes 10-90 are not the go test event the record names");
  }
  // Subrings and ring must agree: ring 0 takes none, ring 1 needs at least one, and ring 3 without
  // subrings is refused.
  auto trust = [](int ring, std::vector<std::string> subrings) {
    wr::TrustRecord t;
    t.set_ring(ring);
    for (auto& s : subrings) t.add_subrings(s);
    return TrustRecordWellFormed(t);
  };
  EXPECT_TRUE(trust(0, {}));
  EXPECT_TRUE(trust(1, {"a"}));
  EXPECT_FALSE(trust(1, {}));
  EXPECT_FALSE(trust(0, {"a"}));
  EXPECT_FALSE(trust(3, {}));
}

// Adoption trims blanks, drops empty entries and the bare "*", merges duplicates and sorts. In the
// first case " a.com" and "a.com" become one entry ahead of "b.com".
TEST(RecordsTest, EgressAdoptionAndRefusedTraffic) {
  struct Case {
    std::vector<std::string> suggested;
    std::vector<std::string> adopted;
  };
  const std::vector<Case> cases = {
      {{" a.com", "*", "b.com", "a.com"}, {"a.com", "b.com"}},
      {{"z.org", "m.org", "a.org"}, {"a.org", "m.org", "z.org"}},
      {{"*", " ", ""}, {}},
  };
  for (const Case& c : cases) {
    wr::JobRun job;
    for (const auto& s : c.suggested) job.add_suggested_egress(s);
    EXPECT_EQ(AdoptableEgress(job), c.adopted);
  }
  auto report = fromJSON<wr::EgressReport>(
      R"({"dns":[{"qname":"a","verdict":"allow","count":"9"},{"qname":"b","verdict":""},{"qname":"c","verdict":"deny","count":"5"}],
          "tcp":[{"ip":"1.2.3.4","verdict":"allow"},{"ip":"5.6.7.8","verdict":"Allow"}],
          "http":[{"host":"x"}],"githubWrites":[{"method":"POST"}]})");
  // The count fields are not added up: the denied record's 5 alone would already exceed the
  // expected 3.
  EXPECT_EQ(RefusedTraffic(report), 3);
  EXPECT_EQ(RefusedTraffic(wr::EgressReport()), 0);
}

}  // namespace
}  // namespace zolva::runs

namespace zolva::runs {
namespace {

// Each enumeration words its zero value differently: an empty label, a dash, or the enumerator's
// name. Numbers without an enumerator come out as digits, as 9 and 42 do here.
TEST(NamesTest, WordsOfTheOtherEnumerations) {
  EXPECT_EQ(MechanismLabel(wr::MECHANISM_PROC_CONNECTOR), "proc-connector");
  EXPECT_EQ(MechanismLabel(wr::MECHANISM_UNSPECIFIED), "");
  EXPECT_EQ(MechanismLabel(9), "9");
  EXPECT_EQ(AttemptReasonWord(wr::ATTEMPT_REASON_UNSPECIFIED), "-");
  EXPECT_EQ(AttemptReasonWord(wr::ATTEMPT_REASON_INFRA_RETRY), "environment retry");
  EXPECT_EQ(AttemptReasonWord(wr::ATTEMPT_REASON_RESOURCE_RETRY), "size-up retry");
  EXPECT_EQ(TrustClassWord(wr::TRUST_CLASS_SESSION), "session");
  EXPECT_EQ(EventKindName(wr::RunEvent::KIND_UNSPECIFIED), "UNSPECIFIED");
  EXPECT_EQ(EventKindName(wr::RunEvent::RECORDING_STATUS), "RECORDING_STATUS");
  EXPECT_EQ(EventKindName(42), "42");
}

}  // namespace
}  // namespace zolva::runs
