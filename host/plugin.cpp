#include "kiv/plugin.h"

#include <cstdarg>

#include "kiv/log_mgr.h"

namespace kiv {

namespace {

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
        LogMgr::get().write(level, name_, message);                         \
    }

KIV_PLUGIN_TRACE(tracef, LogLevel::info)
KIV_PLUGIN_TRACE(tracef_warning, LogLevel::warning)
KIV_PLUGIN_TRACE(tracef_error, LogLevel::error)
KIV_PLUGIN_TRACE(tracef_debug, LogLevel::debug)

#undef KIV_PLUGIN_TRACE

Plugin::Plugin() = default;
Plugin::~Plugin() = default;

bool Plugin::initialize() { return true; }
bool Plugin::terminate() { return true; }
bool Plugin::start() { return true; }
bool Plugin::stop() { return true; }

PLUGIN_TYPE Plugin::get_type() const { return type_; }
const char* Plugin::get_name() const { return name_.c_str(); }
const char* Plugin::get_description() const { return description_.c_str(); }
const char* Plugin::get_author() const { return author_.c_str(); }
const char* Plugin::get_build_info() const { return build_info_.c_str(); }
PluginVersion Plugin::get_version() const { return version_; }

void Plugin::set_type(PLUGIN_TYPE type) { type_ = type; }
void Plugin::set_name(const char* name) { name_ = copy_text(name); }
void Plugin::set_description(const char* description) { description_ = copy_text(description); }
void Plugin::set_author(const char* author) { author_ = copy_text(author); }
void Plugin::set_build_info(const char* build_info) { build_info_ = copy_text(build_info); }
void Plugin::set_version(int major, int minor, int patch) { version_ = {major, minor, patch}; }

}  // namespace kiv
