/*
 * Checks the promises that lockfile codecs and budgeted readers make, and aborts the process at
 * the first one that is broken. CheckCodec takes a handler from a factory through an unedited
 * write, then edits, then a second write, and rereads what was written with fresh handlers.
 * RequireWithinBudget runs a read under a ParseBudget while allocator hooks, where they can be
 * installed, keep a second count in one file-wide counter, so measured reads must not be nested.
 */
#include "fuzz_check.h"

#include "base/parse_budget.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZOLVA_FUZZ_CHECK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC through the macro above. The test is nested because a
// preprocessor without __has_feature could not parse the call.
#define ZOLVA_FUZZ_CHECK_ASAN 1
#endif
#endif

// GCC's AddressSanitizer ships no allocator interface header: its builds
// count the heap through the budget alone.
#if defined(ZOLVA_FUZZ_CHECK_ASAN) && __has_include(<sanitizer/allocator_interface.h>)
#define ZOLVA_FUZZ_CHECK_HEAP_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif

namespace zolva::fuzz {

namespace {

// The heap's blocks held from the start of a read on, at most.
struct HeapCount {
  // Signed, since blocks allocated before counting began may be freed during the read: freeing 100
  // such bytes first leaves held at -100.
  int64_t held = 0;
  int64_t peak = 0;
  bool counting = false;
};
HeapCount heap;

#ifdef ZOLVA_FUZZ_CHECK_HEAP_HOOKS
void onMalloc(const volatile void*, size_t size) {
  if (!heap.counting) return;
  heap.held += static_cast<int64_t>(size);
  heap.peak = std::max(heap.peak, heap.held);
}
void onFree(const volatile void* block) {
  // The hook gets only the address, so the size has to come from the allocator while the block is
  // still live.
  if (heap.counting) heap.held -= static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}
bool hookHeap() { return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0; }
#else
bool hookHeap() { return false; }
#endif

const char kNewIntegrity[] = "sha512-ZnV6ei1maXh0dXJl";
const char kCopyIntegrity[] = "sha512-Y29weQ==";
const char kTarballBase[] = "https://fuzz.invalid/tarballs/";

using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// Sorting drops the order but keeps duplicates, so two equal packages must still be two after a
// rewrite.
std::vector<Key> sortedKeys(const std::vector<jslockfile::Package>& pkgs) {
  std::vector<Key> keys;
  for (const auto& p : pkgs) keys.emplace_back(p.Name, p.RegistryName, p.Version, p.Integrity, p.Resolved);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Every line break is "\r\n" (and there is one).
bool allCRLF(std::string_view s) {
  // A line feed at index 0 has nothing before it and fails. Text with no line feed also gives
  // false, so CheckCodec then asks nothing about line endings.
  size_t n = 0;
  for (size_t at = s.find('\n'); at != std::string_view::npos; at = s.find('\n', at + 1), ++n)
    if (at == 0 || s[at - 1] != '\r') return false;
  return n > 0;
}

// Parses `data` with a fresh codec; null when it is refused.
std::unique_ptr<jslockfile::Handler> reread(const HandlerFactory& make, const std::string& data) {
  auto h = make();
  if (!h->Parse(data).ok()) return nullptr;
  return h;
}

}  // namespace

void Require(bool ok, const char* what) {
  if (ok) return;
  if (what != nullptr) std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

void CheckCodec(std::string_view input, const HandlerFactory& make, Roundtrip roundtrip) {
  auto h = make();
  if (!h->Parse(input).ok()) return;
  const std::vector<jslockfile::Package> before = h->Packages();
  auto* every = dynamic_cast<const jslockfile::EveryEntryProvider*>(h.get());
  // Codecs without the wider listing are held to their package list instead.
  const std::vector<jslockfile::Package> everyBefore = every ? every->EveryEntry() : before;

  auto same = h->Marshal();
  Require(same.ok(), "a write without edits succeeds");
  if (roundtrip == Roundtrip::kExact) {
    Require(*same == input, "a write without edits gives the input");
  } else {
    auto again = reread(make, *same);
    Require(again != nullptr, "the normalised document reads back");
    auto twice = again->Marshal();
    Require(twice.ok() && *twice == *same, "normalising twice changes nothing");
    Require(sortedKeys(again->Packages()) == sortedKeys(before), "the normalised document lists the same packages");
  }

  // Walks the copy taken before any edit, so the updates cannot disturb the loop.
  for (const auto& p : before) {
    h->UpdateIntegrity(p.LockfileName(), p.Version, kNewIntegrity);
    h->UpdateResolved(p.LockfileName(), p.Version, kTarballBase + p.Version + ".tgz");
  }
  // The codecs that edit one copy at a time, over every entry they count.
  if (auto* copies = dynamic_cast<jslockfile::CopyEditor*>(h.get())) {
    for (const auto& p : everyBefore) {
      copies->UpdateCopyIntegrity(p, kCopyIntegrity);
      copies->UpdateCopyResolved(p, kTarballBase + p.Name + ".tgz");
    }
  }
  auto out = h->Marshal();
  if (!out.ok()) return;
  auto second = h->Marshal();
  Require(second.ok() && *second == *out, "writing twice gives the same bytes");
  if (allCRLF(input)) Require(allCRLF(*out), "a CRLF file keeps CRLF on every line");
  auto back = reread(make, *out);
  Require(back != nullptr, "the rewritten document reads back");
  // Only counts are compared, as the edits changed the integrity and URL that sortedKeys includes.
  Require(back->Packages().size() == before.size(), "the rewritten document lists as many packages");
  if (auto* again = dynamic_cast<const jslockfile::EveryEntryProvider*>(back.get()))
    Require(again->EveryEntry().size() == everyBefore.size(), "the rewritten document counts as many entries");
}

void RequireWithinBudget(std::string_view text, std::string_view what, const std::function<Error()>& read) {
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr size_t kWayOut = kMiB;  // what a refused read may still take (base/parse_budget.cc)
  // Hooks are installed once per process. If that fails, counting stays off, heap.peak stays 0 and
  // the heap check below has nothing to object to.
  static const bool hooked = hookHeap();
  auto start = std::chrono::steady_clock::now();
  heap = HeapCount{0, 0, hooked};
  size_t limit = 0, peak = 0;
  {
    // For 1000 bytes of text the limit is 1048576 + 32000 = 1080576 bytes, and with kWayOut the
    // peak may reach 2129152.
    ParseBudget budget(ParseBudget::Limit{kMiB + 32 * text.size()});
    Error err = read();
    if (budget.Exhausted())
      Require(err && err.Message() == budget.Refusal(what).Message(), "a read past its budget ends with its refusal");
    // Copied out because the budget ends with this block.
    limit = budget.LimitBytes();
    peak = budget.Peak();
  }
  heap.counting = false;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Require(peak <= limit + kWayOut, "a read holds no more than its budget, by the budget's count");
  Require(heap.peak <= static_cast<int64_t>(limit + kWayOut), "a read holds no more than its budget, by the heap's count");
  // A text of 1,000,000 bytes gets 11 seconds, an empty one 1 second.
  Require(seconds <= 1.0 + 10e-6 * static_cast<double>(text.size()), "a read takes time linear in its text");
}

}  // namespace zolva::fuzz
