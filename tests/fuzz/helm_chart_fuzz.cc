// Chart-locks and images annotations come from any registry: any bytes
// parse or fail cleanly as either; a lock that parses walks its templates
// and lists its images without fault, and the annotation's entries come
// back sorted, without repeats, each tag cut off its digest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "images/helm/chart.h"
#include "images/helm/relocate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::Result<zolva::helm::Lock> lock = zolva::helm::ParseChartLockAttestationFromPayload(text);
  if (lock.ok()) {
    (void)zolva::helm::ChartLockImages(*lock, "optional");
    (void)zolva::helm::Walk(lock->Images.get(), zolva::helm::RelocateWalkFunc({"r.example", "o"}));
  }
  zolva::Result<std::vector<zolva::helm::ChartImage>> images = zolva::helm::ParseHelmImagesAnnotation(text);
  if (images.ok()) {
    zolva::fuzz::Require(!images->empty(), "an annotation that parses names an image");
    zolva::fuzz::Require(std::is_sorted(images->begin(), images->end()), "entries are sorted");
    zolva::fuzz::Require(std::adjacent_find(images->begin(), images->end()) == images->end(), "no repeats");
    for (const zolva::helm::ChartImage& img : *images)
      zolva::fuzz::Require(img.Tag.find_first_of("/@") == std::string::npos, "a tag holds no path and no digest");
  }
  (void)zolva::helm::Lex(text);
  return 0;
}
