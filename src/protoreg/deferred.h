// Generated descriptors registered on first need instead of at start.
//
// Every generated file registers its descriptor with the generated pool
// during static initialisation, which parses the whole file descriptor: for
// the program's API definitions that was half of each command's start-up.
// The proto batches (cmake/proto.cmake) construct ZolvaDeferredDescriptors
// in its place. In the zolva executable, which defines
// zolva_defer_descriptors, the tables are only recorded; everywhere else
// (tests, tools) they are registered at once, as before.
//
// A message used directly still registers its own file and its imports the
// first time its descriptor is asked for. What looks a type, method or
// service up by name, or converts messages holding Any to and from JSON,
// calls RegisterAll first.
#pragma once

namespace google::protobuf::internal {

struct DescriptorTable;

// Constructed once per generated file, in place of AddDescriptorsRunner.
struct ZolvaDeferredDescriptors {
  explicit ZolvaDeferredDescriptors(const DescriptorTable* table);
};

}  // namespace google::protobuf::internal

namespace zolva::protoreg {

// Registers every recorded file with the generated pool; once, thread-safe.
void RegisterAll();

}  // namespace zolva::protoreg

// Defined (true) by executables that defer their registrations.
extern "C" const bool zolva_defer_descriptors __attribute__((weak));
