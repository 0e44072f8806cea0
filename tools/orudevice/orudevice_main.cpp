// orudevice: the device API on the players libusb finds (see orudevice.h).
#include <iostream>

#include "tools/orudevice/orudevice.h"

int main(int argc, char** argv) {
  return orudevice::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
