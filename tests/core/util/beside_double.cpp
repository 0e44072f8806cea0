// A module for the tests of modules beside their loader: its entry hands out the count of its calls.
#include <atomic>

extern "C" __attribute__((visibility("default"))) const std::atomic<int>* FerrowBesideDouble() {
  static std::atomic<int> calls{0};
  ++calls;
  return &calls;
}
