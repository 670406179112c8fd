// One attach stream of a run (an attempt): what the run hands it and what
// it hands back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "develop/attach/attach.h"
#include "develop/forwarding/catalog.h"

namespace zolva::display {
class Display;
class Writer;
}  // namespace zolva::display

namespace zolva::develop::attach {

class PtySet;

struct Handoff;
class Progress;

struct Sink {
  display::Writer* w = nullptr;
  bool reaches = false;
};

struct AttemptInputs {
  display::Display* disp = nullptr;
  Sink out, err;
  std::function<void(bool resident, bool multi)> opened;
  std::function<void()> opening;
  std::function<void(bool snapshot)> preface;
  std::function<void()> snapshot;
  std::function<bool()> bannerClosed;
  std::function<void()> live;
  Writer* terminal = nullptr;
  std::function<void(std::unique_ptr<LiveTerminal>)> keepTerminal;
  bool multiPTY = false;
  // Set again before each attempt.
  bool reconnecting = false;
  Workspace* workspace = nullptr;  // the run's copy, which keeps upload failures
  Progress* progress = nullptr;    // the progress line, or none
  ResumeState* resume = nullptr;
  PtySet* ptys = nullptr;  // the run's PTYs, or none
  std::vector<std::string> endpoints;
  std::vector<forwarding::Entry> entries;  // what the offer serves
};

struct AttemptResult {
  bool progress = false;
  // The session's side answered with a preface, output or a snapshot: the
  // stream went live there, so what was typed into it has run.
  bool sessionSide = false;
  Error err;
  // Set with a hand-off error: the stream the attach moved to.
  std::unique_ptr<Handoff> next;
  AttemptResult();
  AttemptResult(AttemptResult&&) noexcept;
  AttemptResult& operator=(AttemptResult&&) noexcept;
  ~AttemptResult();
};

// One stream; `adopted` is a stream a hand-off prepared.
AttemptResult attachOnce(GRPCAttacher& a, const Context& ctx, const std::string& name, Winsize& ws,
                         StdinPump& pump, RowWriter& row, const AttemptInputs& in,
                         std::unique_ptr<Handoff> adopted = nullptr);

}  // namespace zolva::develop::attach
