/*
 * Holds back protobuf descriptor registration until it is asked for. When deferral is on, the
 * constructor only records each table; RegisterPackage then registers the tables of one package
 * and RegisterAll registers the rest. When it is off, a table is registered at once and the list
 * stays empty.
 */
#include "protoreg/deferred.h"
#include "protoreg/packages.h"

#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/generated_message_reflection.h>

namespace {

std::mutex& mu() {
  // Allocated and never freed, so it works for static constructors in any order and is still there
  // during exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

// Filled during static initialisation, so built on first use.
std::vector<const google::protobuf::internal::DescriptorTable*>& recorded() {
  static auto* tables = new std::vector<const google::protobuf::internal::DescriptorTable*>;
  return *tables;
}

// The address is tested first, since reading the flag through a null address would crash.
bool deferring() { return &zolva_defer_descriptors != nullptr && zolva_defer_descriptors; }

}  // namespace

namespace google::protobuf::internal {

ZolvaDeferredDescriptors::ZolvaDeferredDescriptors(const DescriptorTable* table) {
  if (!deferring()) {
    AddDescriptorsRunner now(table);
    return;
  }
  std::lock_guard<std::mutex> held(mu());
  recorded().push_back(table);
}

}  // namespace google::protobuf::internal

namespace zolva::protoreg {

void RegisterAll() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<const google::protobuf::internal::DescriptorTable*> tables;
    {
      std::lock_guard<std::mutex> held(mu());
      // The list is emptied under the lock but the tables run after its release, so registration
      // never happens with the mutex held.
      tables.swap(recorded());
    }
    for (const auto* table : tables) google::protobuf::internal::AddDescriptorsRunner now(table);
  });
}

void RegisterPackage(std::string_view package) {
  std::string folder(package);
  for (char& c : folder)
    if (c == '.') c = '/';
  auto inPackage = [&folder](std::string_view file) {
    size_t slash = file.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : file.substr(0, slash);
    // Package "a.b" takes files directly in "a/b" or "a/b/v1", but not those in "a/b/c".
    return dir == folder || dir == folder + "/v1";
  };
  std::vector<const google::protobuf::internal::DescriptorTable*> tables;
  {
    std::lock_guard<std::mutex> held(mu());
    // Matches are copied and stay recorded.
    for (const auto* table : recorded())
      if (table->filename && inPackage(table->filename)) tables.push_back(table);
  }
  // A table registers once however often it is run (RegisterAll runs
  // these again later, harmlessly).
  for (const auto* table : tables) google::protobuf::internal::AddDescriptorsRunner now(table);
}

}  // namespace zolva::protoreg
