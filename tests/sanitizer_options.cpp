// The AddressSanitizer defaults of a sanitized build's test programs (ASAN_OPTIONS adds to them): a
// thread that outlives its test and reads the test's finished frame is told every time, not only when
// the next test happens to reuse that stack.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "detect_stack_use_after_return=1";
}
