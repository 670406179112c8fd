// The run API's registered surface: the services' methods in order with
// their bindings and signatures, the long-running operation's types and
// resource references under our one namespace.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "google/api/annotations.pb.h"
#include "google/api/client.pb.h"
#include "google/api/resource.pb.h"
#include "google/longrunning/operations.pb.h"
#include "platform/sandbox/clients.h"
#include "sandbox/runtime/workflowrun/v1/workflowrun.grpc.pb.h"

namespace zolva::runs {
namespace {

namespace pb = ::google::protobuf;
namespace wr = ::zolvane::sandbox::runtime::workflowrun::v1;

// Pins the service's methods by position as well as by name, so adding, removing or reordering a
// method in the proto must be matched in the list below.
TEST(ServiceTest, MethodsBindingsAndSignatures) {
  const pb::ServiceDescriptor* runs =
      pb::DescriptorPool::generated_pool()->FindServiceByName(wr::WorkflowRuns::service_full_name());
  ASSERT_TRUE(runs);
  const std::vector<std::string> methods = {
      "GetOrganizationLimitStatus", "CreateWorkflowRun", "GetWorkflowRun", "ListWorkflowRuns", "GetWorkflowRunStats",
      "CreateRun", "GetRun", "ListRuns", "CancelRun", "PlanRun", "RerunRun", "RerunWorkflowRun", "PrepareRun",
      "PrepareMain", "ExpireCaches", "CancelWorkflowRun", "UpdateReporterState", "GetJobLog", "GetJobLogAnnotations",
      "ReadJobEvents", "ReadRunEvents", "ListJobAttempts", "GetExecTree"};
  // The count is asserted first so that methods[i] stays in range in the loop.
  ASSERT_EQ(runs->method_count(), static_cast<int>(methods.size()));
  for (int i = 0; i < runs->method_count(); ++i) {
    const pb::MethodDescriptor* m = runs->method(i);
    EXPECT_EQ(m->name(), methods[i]);
    EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << m->name();
    // The first method, GetOrganizationLimitStatus, has no HTTP binding; the methods after it must
    // each have one.
    EXPECT_EQ(m->options().HasExtension(google::api::http), i > 0) << m->name();
  }
  const pb::MethodDescriptor* tree = runs->FindMethodByName("GetExecTree");
  // method_signature is a repeated option, so the index 0 picks the first signature.
  EXPECT_EQ(tree->options().GetExtension(google::api::method_signature, 0), "name,job,step");
  const auto& http = runs->FindMethodByName("ReadRunEvents")->options().GetExtension(google::api::http);
  EXPECT_EQ(http.get(), "/v1/{name=instances/*/runs/*}:readRunEvents");
  // Additional bindings come on top of the main path, so this method answers on three paths in
  // all.
  EXPECT_EQ(http.additional_bindings_size(), 2);
  // The operation names its types without a package, so the comparison is with the bare message
  // names.
  const auto& info =
      runs->FindMethodByName("CreateWorkflowRun")->options().GetExtension(google::longrunning::operation_info);
  EXPECT_EQ(info.response_type(), "WorkflowRun");
  EXPECT_EQ(info.metadata_type(), "OperationMetadata");
  const auto& create = pb::DescriptorPool::generated_pool()
                           ->FindServiceByName("zolvane.sandbox.runtime.workflowrun.v1.Workflows")
                           ->FindMethodByName("CreateWorkflow")
                           ->options()
                           .GetExtension(google::api::http);
  // The body option names the one request field that the HTTP body fills; the other fields come
  // from the path or the query.
  EXPECT_EQ(create.body(), "workflow");
}

TEST(ServiceTest, ResourceTypesAndReferencesUseOneNamespace) {
  // The prefix comes from the client's constant, so the proto annotations and the client cannot
  // drift apart without a failure here.
  const std::string prefix = std::string(platform::sandbox::kResourceTypeNamespace) + "/";
  EXPECT_EQ(wr::Run::descriptor()->options().GetExtension(google::api::resource).type(), prefix + "Run");
  const auto& workflowRun = wr::WorkflowRun::descriptor()->options().GetExtension(google::api::resource);
  EXPECT_EQ(workflowRun.type(), prefix + "WorkflowRun");
  EXPECT_EQ(workflowRun.pattern_size(), 2);
  // Walks the top-level messages of the proto file; the fields of messages nested inside them are
  // not visited.
  const pb::FileDescriptor* file = wr::WorkflowRun::descriptor()->file();
  int references = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const pb::Descriptor* m = file->message_type(i);
    for (int f = 0; f < m->field_count(); ++f) {
      if (!m->field(f)->options().HasExtension(google::api::resource_reference)) continue;
      const auto& ref = m->field(f)->options().GetExtension(google::api::resource_reference);
      // A reference names its target either directly or as the parent of a child type, so
      // whichever one is filled is checked.
      const std::string& type = ref.type().empty() ? ref.child_type() : ref.type();
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(type.rfind(prefix, 0), 0u) << m->full_name() << "." << m->field(f)->name();
      ++references;
    }
  }
  // Without a floor, the loop would pass even if it found no annotated field at all.
  EXPECT_GT(references, 20);
  // The event context keeps its proto names in JSON; the rest is camel case.
  EXPECT_EQ(wr::GitHubEvent::PullRequest::descriptor()->FindFieldByName("html_url")->json_name(), "html_url");
  EXPECT_EQ(wr::WorkflowRun::descriptor()->FindFieldByName("github_head_revision")->json_name(), "githubHeadRevision");
}

}  // namespace
}  // namespace zolva::runs
