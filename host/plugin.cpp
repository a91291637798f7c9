// SPDX-License-Identifier: MIT
// The plug-in base class: trace functions that write to the host log under the plug-in's
// name, a lifecycle that succeeds unless a module overrides it, and the identity it reports.
#include "kiv/plugin.h"

#include <cstdarg>

#include "kiv/log_mgr.h"

namespace kiv {

namespace {

// Keeps what a plugin reports about itself, gives its lifecycle calls default answers and sends
// its trace output to the log. The setters pass text through this helper, which copies it and
// turns null into an empty string, so the getters return a valid C string. The trace functions
// write under the name held at that moment, so a plugin should set its name before it traces.
std::string copy_text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

// Each trace function formats its arguments and hands the line to the log
// under its own level.
#define KIV_PLUGIN_TRACE(function, level)                                   \
    void Plugin::function(const char* format, ...) {                        \
        std::va_list args;                                                  \
        va_start(args, format);                                             \
        const std::string message = vformat(format, args);                  \
        va_end(args);                                                       \
        LogMgr::get().write(level, reported_name, message);                          \
    }

KIV_PLUGIN_TRACE(tracef, LogLevel::info)
KIV_PLUGIN_TRACE(tracef_warning, LogLevel::warning)
KIV_PLUGIN_TRACE(tracef_error, LogLevel::error)
KIV_PLUGIN_TRACE(tracef_debug, LogLevel::debug)

#undef KIV_PLUGIN_TRACE

Plugin::Plugin() = default;
Plugin::~Plugin() = default;

// The four lifecycle defaults do no work and report success.
bool Plugin::initialize() { return true; }
bool Plugin::terminate() { return true; }
bool Plugin::start() { return true; }
bool Plugin::stop() { return true; }

PLUGIN_TYPE Plugin::get_type() const { return reported_type; }
// The text getters return a pointer into the plugin's own string, which holds only until the
// matching setter runs again or the plugin is destroyed.
const char* Plugin::get_name() const { return reported_name.c_str(); }
const char* Plugin::get_description() const { return reported_description.c_str(); }
const char* Plugin::get_author() const { return reported_author.c_str(); }
const char* Plugin::get_build_info() const { return reported_build_info.c_str(); }
PluginVersion Plugin::get_version() const { return reported_version; }

void Plugin::set_type(PLUGIN_TYPE code) { reported_type = code; }
// The copy is made before the old string is replaced, so passing a setter the result of its own
// getter works.
void Plugin::set_name(const char* text) { reported_name = copy_text(text); }
void Plugin::set_description(const char* text) { reported_description = copy_text(text); }
void Plugin::set_author(const char* text) { reported_author = copy_text(text); }
void Plugin::set_build_info(const char* text) { reported_build_info = copy_text(text); }
void Plugin::set_version(int major, int minor, int patch) { reported_version = {major, minor, patch}; }

}  // namespace kiv
