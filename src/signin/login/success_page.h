// The page the browser shows when the command line's sign-in has finished.
#pragma once

#include <string>

namespace zolva::login {

// The success page; with `autoclose` it counts `timeout` seconds down and
// then closes its window.
std::string HTMLAuthSuccessful(bool autoclose, const std::string& timeout);

}  // namespace zolva::login
