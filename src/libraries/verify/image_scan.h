// The walk over one extracted image layer: Python environments and
// JavaScript caches noted for verification after all layers, nested
// archives analysed on the spot into the image's result. Links are never
// followed and only regular files are taken for archives.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "libraries/verify/python_summary.h"
#include "libraries/verify/records.h"

namespace zolva::analyzer {

class Analyzer;

struct pythonEnvironment {
  std::string path, layerDir;
  std::string envType;  // "venv" or "site-packages"
};

struct jsCacheEnvironment {
  std::string path, layerDir;
  std::string cacheType;  // "npm", "pnpm", "yarn-classic" or "node_modules"
};

// What the walks of all layers found, in discovery order.
struct ImageFindings {
  std::vector<pythonEnvironment> python;
  std::vector<jsCacheEnvironment> js;
};

// Operating-system folders of a layer that are not entered (the path is
// relative to the layer's folder).
bool shouldSkipImageLayerDir(std::string_view rel_path);

class LayerScan {
 public:
  LayerScan(Analyzer& a, const Context& ctx, const std::string& layer_dir, ImageFindings& found, Result& image);
  // Depth first in lexical order; an unreadable entry ends the walk with
  // its error (what was found before stays).
  Status Run();

 private:
  Status walk(const std::string& dir);
  void noteDirectory(const std::string& path);
  void noteArchive(const std::string& path);

  Analyzer& a_;
  const Context& ctx_;
  std::string layerDir_;
  ImageFindings& found_;
  Result& image_;
  // Per layer: folders taken as environments or caches, and the caches.
  std::set<std::string> handled_, caches_;
};

// The image's figure: the Python summaries when any distribution was seen,
// else the Java and Python artifacts at any depth, else the JavaScript
// packages of the caches.
void applyImageCoverage(Result& result, const std::vector<PythonVerificationSummary>& summaries);

}  // namespace zolva::analyzer
