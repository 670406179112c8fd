/*
 * Builds a protobuf message type at run time from a descriptor written in text format, so the type
 * needs no generated code. The first call of TestRegistry starts the work: testMessage parses the
 * text, builds the file in a pool layered over the generated one and hands back the descriptor to
 * register. The pool and the registry both live until the process ends, because descriptors belong
 * to their pool and callers hold a reference to the registry.
 */
#include "test_messages.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/wrappers.pb.h>

namespace zolva::cel {

namespace {

namespace pb = google::protobuf;

// Text form of a FileDescriptorProto. Type names start with a dot, which makes them fully
// qualified. A descriptor has no map type: labels is a repeated LabelsEntry, and map_entry on that
// nested type is what makes it a map. A type from another file needs that file under dependency,
// or BuildFile refuses the whole file.
constexpr const char* kFile = R"pb(
  name: "test/pkg/msg.proto"
  package: "test.pkg"
  syntax: "proto3"
  dependency: [ "google/protobuf/any.proto", "google/protobuf/duration.proto", "google/protobuf/struct.proto",
                "google/protobuf/timestamp.proto", "google/protobuf/wrappers.proto" ]
  message_type {
    name: "Msg"
    field { name: "count" number: 1 type: TYPE_INT32 label: LABEL_OPTIONAL }
    field { name: "big" number: 2 type: TYPE_FIXED64 label: LABEL_OPTIONAL }
    field { name: "ratio" number: 3 type: TYPE_FLOAT label: LABEL_OPTIONAL }
    field { name: "raw" number: 4 type: TYPE_BYTES label: LABEL_OPTIONAL }
    field { name: "kind" number: 5 type: TYPE_ENUM type_name: ".test.pkg.Msg.Kind" label: LABEL_OPTIONAL }
    field { name: "tags" number: 6 type: TYPE_STRING label: LABEL_REPEATED }
    field { name: "labels" number: 7 type: TYPE_MESSAGE type_name: ".test.pkg.Msg.LabelsEntry" label: LABEL_REPEATED }
    field { name: "child" number: 8 type: TYPE_MESSAGE type_name: ".test.pkg.Msg.Child" label: LABEL_OPTIONAL }
    field { name: "children" number: 9 type: TYPE_MESSAGE type_name: ".test.pkg.Msg.Child" label: LABEL_REPEATED }
    field { name: "when" number: 10 type: TYPE_MESSAGE type_name: ".google.protobuf.Timestamp" label: LABEL_OPTIONAL }
    field { name: "took" number: 11 type: TYPE_MESSAGE type_name: ".google.protobuf.Duration" label: LABEL_OPTIONAL }
    field { name: "maybe" number: 12 type: TYPE_MESSAGE type_name: ".google.protobuf.Int64Value" label: LABEL_OPTIONAL }
    field { name: "flag" number: 13 type: TYPE_MESSAGE type_name: ".google.protobuf.BoolValue" label: LABEL_OPTIONAL }
    field { name: "any" number: 14 type: TYPE_MESSAGE type_name: ".google.protobuf.Any" label: LABEL_OPTIONAL }
    field { name: "value" number: 15 type: TYPE_MESSAGE type_name: ".google.protobuf.Value" label: LABEL_OPTIONAL }
    field { name: "obj" number: 16 type: TYPE_MESSAGE type_name: ".google.protobuf.Struct" label: LABEL_OPTIONAL }
    field { name: "arr" number: 17 type: TYPE_MESSAGE type_name: ".google.protobuf.ListValue" label: LABEL_OPTIONAL }
    field { name: "nothing" number: 18 type: TYPE_ENUM type_name: ".google.protobuf.NullValue" label: LABEL_OPTIONAL }
    nested_type {
      name: "LabelsEntry"
      options { map_entry: true }
      field { name: "key" number: 1 type: TYPE_STRING label: LABEL_OPTIONAL }
      field { name: "value" number: 2 type: TYPE_INT64 label: LABEL_OPTIONAL }
    }
    nested_type {
      name: "Child"
      field { name: "name" number: 1 type: TYPE_STRING label: LABEL_OPTIONAL }
    }
    enum_type {
      name: "Kind"
      value { name: "KIND_UNSPECIFIED" number: 0 }
      value { name: "KIND_A" number: 1 }
      value { name: "KIND_B" number: 2 }
    }
  }
)pb";

const pb::Descriptor* testMessage() {
  // Link the well-known files into the generated pool before building on it.
  (void)pb::Any::descriptor();
  (void)pb::Duration::descriptor();
  (void)pb::Struct::descriptor();
  (void)pb::Timestamp::descriptor();
  (void)pb::Int64Value::descriptor();
  // The generated pool is the underlay, so the imports in kFile resolve to the linked well-known
  // types. This pool is never freed, as the returned descriptor points into it.
  static auto* pool = new pb::DescriptorPool(pb::DescriptorPool::generated_pool());
  pb::FileDescriptorProto file;
  if (!pb::TextFormat::ParseFromString(kFile, &file)) return nullptr;
  const pb::FileDescriptor* built = pool->BuildFile(file);
  return built ? built->FindMessageTypeByName("Msg") : nullptr;
}

}  // namespace

const DescriptorRegistry& TestRegistry() {
  // A function-local static runs the lambda once, even when first calls race.
  static const DescriptorRegistry* registry = [] {
    auto* r = new DescriptorRegistry;
    // A null descriptor, from text that does not parse or a file that does not build, is skipped
    // and leaves the registry empty.
    if (const pb::Descriptor* d = testMessage()) r->Register(d);
    return r;
  }();
  return *registry;
}

}  // namespace zolva::cel
