/*
 * Hands the arguments after the program name to Run and returns its status as the exit status.
 */
#include <iostream>

#include "probe.h"

int main(int argc, char** argv) {
  return zolva::consentprobe::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
