/*
 * Keeps named metric families in memory and declares those of the gRPC client in one process-wide
 * registry. Each registry method takes the same mutex, so calls from several threads take turns. A
 * family must be registered before its values are written: Add, Set and Delete ignore an unknown
 * name without an error. Within a family, a series is found by its label values alone, so callers
 * must pass them in the order the labels were declared.
 */
#include "platform/connection/metrics.h"

#include "platform/connection/identity.h"

namespace zolva::metrics {

namespace {
// The zero byte between values keeps different label lists apart: without it {"ab", "c"} and {"a",
// "bc"} would both become "abc" and share one series. No labels give the empty key, under which a
// family without labels holds its single value.
std::string key(const std::vector<std::string>& labels) {
  std::string k;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i) k.push_back('\0');
    k += labels[i];
  }
  return k;
}
}  // namespace

Family& Registry::Register(const std::string& name, const std::string& help, Kind kind,
                           std::vector<std::string> labels, std::vector<double> buckets) {
  std::lock_guard<std::mutex> held(mu_);
  auto [it, fresh] = families_.try_emplace(name);
  // The first registration wins. A repeated name returns the existing family with its values, and
  // the new help, kind, labels and buckets are dropped.
  if (fresh) it->second = Family{name, help, kind, std::move(labels), std::move(buckets), {}};
  return it->second;
}

void Registry::Add(const std::string& name, const std::vector<std::string>& labels, double delta) {
  std::lock_guard<std::mutex> held(mu_);
  auto it = families_.find(name);
  // A series seen for the first time is created at 0 before delta is added.
  if (it != families_.end()) it->second.values[key(labels)] += delta;
}

void Registry::Set(const std::string& name, const std::vector<std::string>& labels, double value) {
  std::lock_guard<std::mutex> held(mu_);
  auto it = families_.find(name);
  if (it != families_.end()) it->second.values[key(labels)] = value;
}

// An unknown family, an unknown series and a series that stands at 0 all read as 0; Has and
// HasSeries tell them apart.
double Registry::Value(const std::string& name, const std::vector<std::string>& labels) const {
  std::lock_guard<std::mutex> held(mu_);
  auto it = families_.find(name);
  if (it == families_.end()) return 0;
  auto v = it->second.values.find(key(labels));
  return v == it->second.values.end() ? 0 : v->second;
}

bool Registry::Has(const std::string& name) const {
  std::lock_guard<std::mutex> held(mu_);
  return families_.count(name) > 0;
}

bool Registry::HasSeries(const std::string& name, const std::vector<std::string>& labels) const {
  std::lock_guard<std::mutex> held(mu_);
  auto it = families_.find(name);
  return it != families_.end() && it->second.values.count(key(labels)) > 0;
}

void Registry::Delete(const std::string& name, const std::vector<std::string>& labels) {
  std::lock_guard<std::mutex> held(mu_);
  auto it = families_.find(name);
  // Only the series goes. The family stays registered, so a later Add starts the series again from
  // 0.
  if (it != families_.end()) it->second.values.erase(key(labels));
}

Registry& Default() {
  static Registry registry;
  return registry;
}

}  // namespace zolva::metrics

namespace zolva::platform::connection {

void RegisterClientMetrics() {
  // Dial comes here for every connection; the static's initialiser runs once, and threads that
  // arrive meanwhile wait until the families exist.
  static const bool once = [] {
    auto& r = metrics::Default();
    const envStruct& env = Settings();
    std::vector<double> call_buckets = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 600, 1200, 2400, 3666};
    r.Register("grpc_client_attempt_dispatch_delay_seconds",
               "Time from starting a gRPC client attempt until it is dispatched to a transport.",
               metrics::Kind::kHistogram, {"grpc_service", "grpc_method"},
               {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.2, 0.5, 1, 2.5, 5, 10, 25, 60});
    r.Register("grpc_traceparent_preserved_total",
               "Number of outgoing RPCs where the original traceparent was preserved.", metrics::Kind::kCounter);
    r.Register("grpc_traceparent_restore_attempted_total",
               "Number of incoming RPCs where an original-traceparent header was found.", metrics::Kind::kCounter);
    r.Register("grpc_traceparent_restored_total",
               "Number of incoming RPCs where the traceparent was actually replaced (Cloud Run lost the original).",
               metrics::Kind::kCounter);
    r.Register("grpc_client_started_total", "Total number of RPCs started on the client.", metrics::Kind::kCounter,
               {"grpc_type", "grpc_service", "grpc_method"});
    r.Register("grpc_client_handled_total", "Total number of RPCs completed by the client.",
               metrics::Kind::kCounter, {"grpc_type", "grpc_service", "grpc_method", "grpc_code"});
    // A histogram switched off is not registered at all, so Has is false for it and writes to its
    // name do nothing. The flags come from Settings, where one unparsable variable also clears the
    // flags after it: a bad receive flag leaves out both stream histograms, while this one follows
    // its own variable.
    if (env.EnableClientHandlingTimeHistogram) {
      r.Register("grpc_client_handling_seconds", "Histogram of response latency of gRPC calls.",
                 metrics::Kind::kHistogram, {"grpc_type", "grpc_service", "grpc_method"}, call_buckets);
    }
    if (env.EnableClientStreamReceiveTimeHistogram) {
      r.Register("grpc_client_msg_recv_handling_seconds", "Histogram of response latency of stream receives.",
                 metrics::Kind::kHistogram, {"grpc_type", "grpc_service"}, call_buckets);
    }
    if (env.EnableClientStreamSendTimeHistogram) {
      r.Register("grpc_client_msg_send_handling_seconds", "Histogram of response latency of stream sends.",
                 metrics::Kind::kHistogram, {"grpc_type", "grpc_service"}, call_buckets);
    }
    return true;
  }();
  (void)once;
}

}  // namespace zolva::platform::connection
