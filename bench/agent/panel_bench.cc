// The agent panel's frame with a long session behind it: after N events
// (tool starts and ends, progress lines), the cost of one more event and of
// drawing the frame, in both the summary and the detailed view. Flat in N
// is the aim: a new event wraps only itself and a frame draws only what
// fits the viewport.
#include <string>

#include <benchmark/benchmark.h>

#include "agent/panel/panel.h"

namespace {

namespace panel = zolva::agent::panel;
namespace shared = zolva::agent::shared;

shared::ProgressEvent eventNumber(int i) {
  shared::ProgressEvent ev;
  switch (i % 3) {
    case 0:
      ev.Type = shared::EventType::Progress;
      ev.Phase = "build";
      ev.CurrentStep = i;
      ev.TotalSteps = 1 << 30;
      ev.Message = "step " + std::to_string(i) + ": building the stage with a fairly long message to wrap";
      break;
    case 1:
      ev.Type = shared::EventType::ToolStart;
      ev.ToolName = "read_context_file";
      ev.ToolParams = R"({"path":"src/app/main.go"})";
      break;
    default:
      ev.Type = shared::EventType::ToolEnd;
      ev.ToolName = "read_context_file";
      ev.ToolParams = R"({"path":"src/app/main.go"})";
      ev.ToolResult = R"({"content":"package main"})";
      break;
  }
  return ev;
}

void send(panel::Model& m, const shared::ProgressEvent& ev) { m.Update(zolva::ui::ValueMsg{ev}); }

void BM_PanelFrame(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  const bool detailed = state.range(1) != 0;
  panel::Model m(std::make_shared<panel::AnswerChannel>());
  m.Update(zolva::ui::ResizeMsg{100, 40});
  if (detailed) m.Update(zolva::ui::KeyMsg{zolva::ui::Key{"tab"}});
  for (int i = 0; i < events; ++i) send(m, eventNumber(i));
  int i = events;
  for (auto _ : state) {
    send(m, eventNumber(i++));
    std::string frame = m.View();
    benchmark::DoNotOptimize(frame);
  }
  state.SetLabel(detailed ? "detailed" : "summary");
}
BENCHMARK(BM_PanelFrame)->ArgsProduct({{1000, 20000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
