// SPDX-License-Identifier: MIT
// A plug-in module whose kiv_plugin_create throws: std::bad_alloc, the one
// exception its contract lets out, or, with KIV_TEST_THROW=other, one it
// does not.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kiv/plugin.h"

extern "C" {

__attribute__((visibility("default"))) kiv::Plugin* kiv_plugin_create() {
    const char* kind = std::getenv("KIV_TEST_THROW");
    if (kind != nullptr && std::strcmp(kind, "other") == 0) throw std::runtime_error("no scanner today");
    throw std::bad_alloc();
}

__attribute__((visibility("default"))) int kiv_plugin_destroy(kiv::Plugin*) { return 0; }

}
