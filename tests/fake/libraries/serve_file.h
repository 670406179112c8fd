// The file answer both libraries fakes give: the bytes stored under the
// request's exact path, or 404 "not found".
#pragma once

#include <map>
#include <string>

#include <httplib.h>

namespace zolva::fake {

inline void ServeStoredFile(const std::map<std::string, std::string>& files, const std::string& target,
                            httplib::Response& res) {
  auto it = files.find(target);
  if (it == files.end()) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  res.status = 200;
  res.set_content(it->second, "application/octet-stream");
}

}  // namespace zolva::fake
