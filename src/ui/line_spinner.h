// A plain one-line spinner ("|", "/", "-", "\") redrawn in place with a
// carriage return. It draws only when standard output is a terminal, hides
// the cursor while it spins and erases its line when stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zolva::ui {

class LineSpinner {
 public:
  LineSpinner(std::vector<std::string> frames, std::chrono::milliseconds delay);
  ~LineSpinner();

  void SetWriter(std::ostream* out);
  void SetSuffix(std::string suffix);
  // Starting a spinning spinner, or stopping an idle one, does nothing.
  void Start();
  void Stop();
  bool Active();

 private:
  void spin();
  std::vector<std::string> frames_;
  std::chrono::milliseconds delay_;
  std::ostream* out_ = nullptr;
  std::string suffix_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool active_ = false;
  std::thread task_;
};

}  // namespace zolva::ui
