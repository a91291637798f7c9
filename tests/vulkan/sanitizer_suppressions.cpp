// What the sanitizers may ignore in these tests: reports from inside the
// Vulkan driver and the validation layer, which are not built with them.
// Our own code is never listed. Built into the test program (the sanitizers
// ask for these functions at start), so the tests run the same under CTest
// and by hand.

#define KIV_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

// Lavapipe rasterises on a pool of threads that lock and free their own
// objects with synchronisation ThreadSanitizer cannot see, for example a
// mutex destroyed on the queue's thread after a rasteriser thread last
// locked it.
KIV_SANITIZER_HOOK const char* __tsan_default_suppressions() {
    return "race:libvulkan_lvp.so\n"
           "race:libLLVM\n";
}
