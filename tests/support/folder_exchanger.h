// Exchanges a folder with a link that leads out of its project, again and
// again, while a change runs inside the folder: the way a process that can
// rename inside a shared checkout would aim the change outside between a
// check and an act.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace zolva::testing {

class FolderExchanger {
 public:
  // `pause` between exchanges gives a child process the moments it needs to
  // meet either side; zero exchanges as fast as the kernel does.
  FolderExchanger(std::string folder, std::string link, std::chrono::microseconds pause = {})
      : folder_(std::move(folder)), link_(std::move(link)), pause_(pause), thread_([this] { run(); }) {}
  ~FolderExchanger() {
    stop_ = true;
    thread_.join();
    // Leave the folder a folder, whichever way round the last exchange left it.
    if (std::filesystem::is_symlink(folder_)) exchange();
  }
  FolderExchanger(const FolderExchanger&) = delete;
  FolderExchanger& operator=(const FolderExchanger&) = delete;
  long exchanges() const { return exchanges_; }

 private:
  bool exchange() {
    return ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0;
  }
  void run() {
    while (!stop_) {
      if (exchange()) ++exchanges_;
      if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    }
  }
  std::string folder_, link_;
  std::chrono::microseconds pause_;
  std::atomic<bool> stop_{false};
  std::atomic<long> exchanges_{0};
  std::thread thread_;
};

}  // namespace zolva::testing
