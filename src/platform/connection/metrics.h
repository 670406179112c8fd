// A small in-memory metrics registry in the Prometheus data model. Nothing
// exports it; it holds what the connection and the HTTP transport record so
// that the values exist for the life of the process. Tracing is a no-op.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zolva::metrics {

enum class Kind { kCounter, kGauge, kHistogram };

struct Family {
  std::string name, help;
  Kind kind = Kind::kCounter;
  std::vector<std::string> labels;
  std::vector<double> buckets;
  // Label values joined by NUL -> value (counters, gauges) or observation
  // count (histograms).
  std::map<std::string, double> values;
};

class Registry {
 public:
  // Registers a family once; later calls with the same name return it.
  Family& Register(const std::string& name, const std::string& help, Kind kind,
                   std::vector<std::string> labels = {}, std::vector<double> buckets = {});
  void Add(const std::string& name, const std::vector<std::string>& labels, double delta);
  void Set(const std::string& name, const std::vector<std::string>& labels, double value);
  // The value of one label set; 0 when never recorded.
  double Value(const std::string& name, const std::vector<std::string>& labels) const;
  bool Has(const std::string& name) const;
  // Whether one label set has been recorded, and its removal.
  bool HasSeries(const std::string& name, const std::vector<std::string>& labels) const;
  void Delete(const std::string& name, const std::vector<std::string>& labels);

 private:
  mutable std::mutex mu_;
  std::map<std::string, Family> families_;
};

Registry& Default();

}  // namespace zolva::metrics

namespace zolva::platform::connection {
// The connection's families (dispatch delay, trace-parent counters, client
// call metrics); once per process.
void RegisterClientMetrics();
}  // namespace zolva::platform::connection
