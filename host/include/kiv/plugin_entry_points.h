// SPDX-License-Identifier: MIT
// The two functions a plug-in module exports, with C linkage, and a host
// finds by name. A module that includes this header has its definitions
// checked against these signatures by the compiler.
#pragma once

#include "kiv/plugin.h"

extern "C" {

// Makes the module's plug-in object; the host owns it until it hands it back.
kiv::Plugin* kiv_plugin_create();
// Destroys an object kiv_plugin_create made: 1 when it did, 0 for null.
int kiv_plugin_destroy(kiv::Plugin* plugin);

}

namespace kiv {

using PluginCreateFunction = decltype(&kiv_plugin_create);
using PluginDestroyFunction = decltype(&kiv_plugin_destroy);

inline constexpr const char* plugin_create_symbol = "kiv_plugin_create";
inline constexpr const char* plugin_destroy_symbol = "kiv_plugin_destroy";

}  // namespace kiv
