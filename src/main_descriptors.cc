// libprotobuf's own generated files (descriptor.proto and the well-known
// types) register their descriptors at load, as every generated file does;
// parsing them was a quarter of what a start ran before main. Ours are only
// recorded (protoreg/deferred.h). The program's link hands libprotobuf's
// registrations to this file instead (--wrap, src/CMakeLists.txt): until
// main starts they are recorded beside ours; after, they go through. A
// message's descriptor still registers its file and its imports when first
// asked for, and RegisterAll registers everything recorded.
#include "protoreg/deferred.h"

extern "C" bool zolva_main_started;

#define ZOLVA_RUNNER _ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE
#define ZOLVA_CAT(a, b) a##b
#define ZOLVA_NAMED(prefix, name) ZOLVA_CAT(prefix, name)

using google::protobuf::internal::DescriptorTable;

extern "C" {

// The runner's constructor as libprotobuf defines it.
void ZOLVA_NAMED(__real_, ZOLVA_RUNNER)(void* self, const DescriptorTable* table);

void ZOLVA_NAMED(__wrap_, ZOLVA_RUNNER)(void* self, const DescriptorTable* table) {
  if (!zolva_main_started) {
    google::protobuf::internal::ZolvaDeferredDescriptors recorded(table);
    return;
  }
  ZOLVA_NAMED(__real_, ZOLVA_RUNNER)(self, table);
}

}  // extern "C"
