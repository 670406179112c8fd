// A legal document an organization must accept before using some offerings.
#pragma once

#include <string>

namespace zolva::terms {

struct Document {
  std::string ID;
  std::string Label;
  std::string URL;
};

}  // namespace zolva::terms
