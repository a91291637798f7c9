// What the sanitizers may ignore in these tests: reports from inside the
// Vulkan driver and the validation layer, which are not built with them.
// Our own code is never listed. Built into the test program (the sanitizers
// ask for these functions at start), so the tests run the same under CTest
// and by hand.

#define KIV_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

KIV_SANITIZER_HOOK const char* __tsan_default_suppressions() { return ""; }
