// Work the program's link takes off its load (--wrap, src/CMakeLists.txt).
//
// libprotobuf's own generated files (descriptor.proto and the well-known
// types) register their descriptors at load, as every generated file does;
// parsing them was a quarter of what a start ran before main. Ours are only
// recorded (protoreg/deferred.h): until main starts, libprotobuf's are
// recorded beside ours; after, they go through. A message's descriptor
// still registers its file and its imports when first asked for, and
// RegisterAll registers everything recorded.
//
// Every generated message's default instance also registered its
// destructor at load: thousands of exit handlers, a fifth of what the
// credential helper ran and their blocks some thirty pages of heap. The
// program never runs them: it ends with _exit once it has flushed its
// streams (main.cc), so what is registered before main is dropped.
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

int __real___cxa_atexit(void (*destructor)(void*), void* object, void* dso);

int __wrap___cxa_atexit(void (*destructor)(void*), void* object, void* dso) {
  if (!zolva_main_started) return 0;
  return __real___cxa_atexit(destructor, object, dso);
}

}  // extern "C"
