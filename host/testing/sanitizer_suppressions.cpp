// SPDX-License-Identifier: MIT
// What the sanitizers may ignore: reports from inside the GPU drivers (Mesa's
// OpenGL and Vulkan ones) and the Vulkan validation layer, which are not
// built with them. Our own code is never listed. Built into each program
// that draws on a GPU backend, the tool and its tests (the sanitizers ask the
// program for these functions at start), so they run the same under CTest
// and by hand; without a sanitizer nothing calls them.

#define KIV_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

// Mesa's threads (llvmpipe and lavapipe rasterise on a pool of them) lock
// and free their own objects with synchronisation ThreadSanitizer cannot
// see, for example a mutex destroyed on our thread after a driver thread
// last locked it.
KIV_SANITIZER_HOOK const char* __tsan_default_suppressions() {
    return "race:_dri.so\n"
           "race:libEGL_mesa.so\n"
           "race:libglapi.so\n"
           "race:libvulkan_lvp.so\n"
           "race:libLLVM\n"
           // The Khronos validation layer, loaded by the Vulkan tests, takes
           // its own mutexes in an order ThreadSanitizer reports as a cycle;
           // every lock in that cycle is the layer's.
           "deadlock:libVkLayer_khronos_validation.so\n";
}
