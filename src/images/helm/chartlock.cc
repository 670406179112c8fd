/*
 * Parses a chart-lock statement into a tree of ChartImages, one node per chart, and answers
 * questions over that tree. Parsing goes from ParseChartLockAttestationFromPayload through
 * lockFromJSON to chartImagesFromJSON, which recurses into subcharts. Iteration, Walk and
 * WithChartDigests follow the same tree and take a null node as a chart without images. Nodes are
 * shared pointers to const, so a lock with other digests is a new tree.
 */
#include "images/helm/chartlock.h"

#include "base/gotext.h"
#include "base/json_fold.h"
#include "base/json_bounded.h"

namespace zolva::helm {

namespace {

using json = nlohmann::json;
using jsonfold::FoldMember;

Status readText(const json& obj, std::string_view name, std::string& out) {
  // An absent or null member leaves out as it was, so the caller's default stands.
  const json* v = FoldMember(obj, name);
  if (!v || v->is_null()) return OkStatus();
  if (!v->is_string()) return Errorf("{}: expected a string", name);
  out = v->get<std::string>();
  return OkStatus();
}

// Declared ahead because it and subchartsInto call each other.
Result<std::shared_ptr<const ChartImages>> chartImagesFromJSON(const json& j, int depth);

Status subchartsInto(const json& j, ChartImages& out, int depth) {
  const json* subs = FoldMember(j, "subcharts");
  if (!subs || subs->is_null()) return OkStatus();
  if (!subs->is_object()) return Errorf("subcharts: expected an object");
  for (const auto& [name, sub] : subs->items()) {
    // depth starts at 0 for the lock's own images and grows by one per level, so 64 nested levels
    // parse and an object at the 65th is refused.
    Result<std::shared_ptr<const ChartImages>> parsed = chartImagesFromJSON(sub, depth + 1);
    if (!parsed.ok()) return Wrapf(parsed.error(), "subchart {}", gotext::Quote(name));
    out.Subcharts[name] = std::move(*parsed);
  }
  return OkStatus();
}

// A statement nests one level per subchart; a lock this deep is not one.
constexpr int kMaxSubchartDepth = 64;

Result<std::shared_ptr<const ChartImages>> chartImagesFromJSON(const json& j, int depth) {
  // Null becomes a null pointer and not an empty node, which is why the functions below test for
  // it.
  if (j.is_null()) return std::shared_ptr<const ChartImages>();
  if (!j.is_object()) return Errorf("images: expected an object");
  if (depth > kMaxSubchartDepth) return Errorf("subcharts nest deeper than {} levels", kMaxSubchartDepth);
  auto out = std::make_shared<ChartImages>();
  if (const json* refs = FoldMember(j, "refs"); refs && !refs->is_null()) {
    if (!refs->is_object()) return Errorf("refs: expected an object");
    for (const auto& [name, r] : refs->items()) {
      // A null ref keeps its key: iteration skips it, withChartDigests carries it over, and a
      // template text that needs it fails in Walk.
      if (r.is_null()) {
        out->Refs[name] = std::nullopt;
        continue;
      }
      if (!r.is_object()) return Errorf("refs: image {}: expected an object", gotext::Quote(name));
      ChartImage img;
      ZOLVA_RETURN_IF_ERROR(readText(r, "repoName", img.RepoName));
      ZOLVA_RETURN_IF_ERROR(readText(r, "tag", img.Tag));
      ZOLVA_RETURN_IF_ERROR(readText(r, "digest", img.Digest));
      out->Refs[name] = std::move(img);
    }
  }
  if (const json* t = FoldMember(j, "template"); t && !t->is_null()) {
    ZOLVA_ASSIGN_OR_RETURN(Mapping m, MappingFromJSON(*t));
    out->Template = std::make_shared<const Mapping>(std::move(m));
  }
  ZOLVA_RETURN_IF_ERROR(subchartsInto(j, *out, depth));
  return std::shared_ptr<const ChartImages>(std::move(out));
}

Result<Lock> lockFromJSON(const json& j) {
  Lock lock;
  // A null predicate is accepted as a lock with neither chart nor images; a statement without a
  // predicate ends up here too.
  if (j.is_null()) return lock;
  if (!j.is_object()) return Errorf("predicate: expected an object");
  if (const json* c = FoldMember(j, "chart"); c && !c->is_null()) {
    if (!c->is_object()) return Errorf("chart: expected an object");
    Chart chart;
    ZOLVA_RETURN_IF_ERROR(readText(*c, "package", chart.Package));
    ZOLVA_RETURN_IF_ERROR(readText(*c, "ref", chart.Ref));
    lock.Chart = std::move(chart);
  }
  if (const json* images = FoldMember(j, "images")) {
    ZOLVA_ASSIGN_OR_RETURN(lock.Images, chartImagesFromJSON(*images, 0));
  }
  return lock;
}

// The images of `c` and its subcharts that `keep` admits.
bool filteredImages(const ChartImages* c, const std::function<bool(const ChartImages&, const std::string&)>& keep,
                    const ImageYield& yield) {
  if (!c) return true;
  for (const auto& [name, img] : c->Refs) {
    if (!img) continue;
    // keep gets the node that holds the image, so whether it is optional is read from that chart's
    // own template and not from its parent's.
    if (keep && !keep(*c, name)) continue;
    // false travels up through the recursion, so a consumer that stops inside a subchart also
    // skips the charts still to come.
    if (!yield(*img)) return false;
  }
  for (const auto& [name, sub] : c->Subcharts)
    if (!filteredImages(sub.get(), keep, yield)) return false;
  return true;
}

std::shared_ptr<const ChartImages> withChartDigests(const ChartImages* c, const ChartDigests* digests) {
  if (!c) return nullptr;
  auto out = std::make_shared<ChartImages>();
  for (const auto& [name, img] : c->Refs) {
    if (!img) {
      out->Refs[name] = std::nullopt;
      continue;
    }
    ChartImage copy = *img;
    // Digests are matched by the image's key in Refs, not by repository name. An image without an
    // entry keeps its pinned digest, and entries for unknown images have no effect.
    if (digests) {
      auto d = digests->Digests.find(name);
      if (d != digests->Digests.end()) copy.Digest = d->second;
    }
    out->Refs[name] = std::move(copy);
  }
  out->Template = c->Template;
  for (const auto& [name, sub] : c->Subcharts) {
    // A subchart that digests lacks is still copied, with null digests, so its images keep what
    // they had.
    const ChartDigests* subDigests = nullptr;
    if (digests) {
      auto d = digests->Subcharts.find(name);
      if (d != digests->Subcharts.end()) subDigests = &d->second;
    }
    out->Subcharts[name] = withChartDigests(sub.get(), subDigests);
  }
  return out;
}

}  // namespace

const Error& ErrChartLockNotFound() {
  static const Error err = NewError("chart-lock attestation not found");
  return err;
}

std::string ChartImage::Reference(std::string_view prefix) const {
  // Prefix "reg.example/org", name "app", tag "1.2" and digest "sha256:ab" give
  // "reg.example/org/app:1.2@sha256:ab". An empty prefix adds no leading slash.
  std::string out = prefix.empty() ? RepoName : std::string(prefix) + "/" + RepoName;
  if (!Tag.empty()) out += ":" + Tag;
  if (!Digest.empty()) out += "@" + Digest;
  return out;
}

nlohmann::ordered_json ChartImageToJSON(const ChartImage& image) {
  // ordered_json keeps the keys in this order; an empty tag or digest is written as "" and not
  // left out.
  return {{"repoName", image.RepoName}, {"tag", image.Tag}, {"digest", image.Digest}};
}

bool ChartImages::IsOptionalImage(const std::string& name) const {
  // No template, no entry and a null entry all mean not optional, so such an image is among those
  // RequiredImages gives.
  if (!Template) return false;
  auto it = Template->Images.find(name);
  return it != Template->Images.end() && it->second && IsOptional(it->second->Requirement);
}

bool ChartImages::Images(const ImageYield& yield) const { return filteredImages(this, nullptr, yield); }

bool ChartImages::RequiredImages(const ImageYield& yield) const {
  return filteredImages(this, [](const ChartImages& c, const std::string& n) { return !c.IsOptionalImage(n); },
                        yield);
}

bool ChartImages::OptionalImages(const ImageYield& yield) const {
  return filteredImages(this, [](const ChartImages& c, const std::string& n) { return c.IsOptionalImage(n); }, yield);
}

Result<std::optional<Values>> Walk(const ChartImages* images, const LockWalkFunc& fn) {
  if (!images) return std::optional<Values>();
  if (!fn) return Errorf("callback function is nil");
  std::optional<Values> result;
  if (images->Template) {
    // Joins the two halves of the lock: the template's image name is the key into Refs, and fn
    // gets the pinned record beside the tokens. A missing or null ref is an error once a text of
    // that image is reached.
    WalkFunc lookup = [&](const std::string& image, const TokenList& tokens) -> Result<std::optional<Values>> {
      auto it = images->Refs.find(image);
      if (it == images->Refs.end() || !it->second) return Errorf("image {}: not found in refs", gotext::Quote(image));
      return fn(image, *it->second, tokens);
    };
    ZOLVA_ASSIGN_OR_RETURN(std::optional<ImageValues> walked, Walk(images->Template.get(), lookup));
    // A template without usable values still gives an empty object, unlike a chart without a
    // template, which gives nothing.
    ZOLVA_ASSIGN_OR_RETURN(Values merged, Merge(walked ? std::move(*walked) : ImageValues{}));
    result = std::move(merged);
  }
  for (const auto& [name, sub] : images->Subcharts) {  // ascending byte order
    Result<std::optional<Values>> walked = Walk(sub.get(), fn);
    if (!walked.ok()) return Wrapf(walked.error(), "subchart {}", gotext::Quote(name));
    // Subcharts without values leave no key behind, so the tree does not fill with empty objects.
    if (!*walked || !(*walked)->is_object() || (*walked)->empty()) continue;
    if (!result) result = Values::object();
    (*result)[name] = std::move(**walked);
  }
  return result;
}

Lock Lock::WithChartDigests(const std::string& chartRef, const ChartDigests* digests) const {
  Lock out;
  // helm::Chart is spelled out because the member Chart hides the type in this scope. The package
  // is carried over, and the new lock names chartRef even when this one named no chart.
  out.Chart = helm::Chart{Chart ? Chart->Package : std::string(), chartRef};
  out.Images = withChartDigests(Images.get(), digests);
  return out;
}

Result<Lock> ParseChartLockAttestationFromPayload(std::string_view payload) {
  Result<json> parsed = boundedjson::Parse(payload);
  if (!parsed.ok()) return Wrap(parsed.error(), "parsing in-toto statement");
  json statement = std::move(*parsed);
  if (!statement.is_object()) return Errorf("parsing in-toto statement: expected a JSON object");
  std::string predicateType;
  Status typed = readText(statement, "predicateType", predicateType);
  if (!typed.ok()) return Wrap(typed.error(), "parsing in-toto statement");
  // Tested before the predicate is read, so a statement of another type gives ErrChartLockNotFound
  // whatever its predicate looks like. A missing predicateType reads as "" and ends here too.
  if (predicateType != kChartLockPredicateType) return ErrChartLockNotFound();
  const json* predicate = FoldMember(statement, "predicate");
  Result<Lock> lock = lockFromJSON(predicate ? *predicate : json(nullptr));
  if (!lock.ok()) return Wrap(lock.error(), "parsing in-toto statement");
  return lock;
}

}  // namespace zolva::helm
