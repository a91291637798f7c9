// SPDX-License-Identifier: MIT
// The base class of every plug-in, as a host sees it: its log functions, its lifecycle
// (initialize, start, stop, terminate) and the identity the module reports about itself.
#pragma once

#include <string>

#include "kiv/kiv_export.h"
#include "kiv/kiv_types.h"
#include "kiv/printf_format.h"

namespace kiv {

struct PluginVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Base class of every module the host loads. The host reaches a plug-in only
// through the virtual operations below, so their order is part of the binary
// contract: the destructor, the four trace functions, then the lifecycle.
class KIV_API Plugin {
public:
    Plugin();
    virtual ~Plugin();

    // Write one line to the host log with its level and the plug-in's name.
    virtual void tracef(const char* format, ...) KIV_PRINTF_FORMAT(2, 3);
    virtual void tracef_warning(const char* format, ...) KIV_PRINTF_FORMAT(2, 3);
    virtual void tracef_error(const char* format, ...) KIV_PRINTF_FORMAT(2, 3);
    virtual void tracef_debug(const char* format, ...) KIV_PRINTF_FORMAT(2, 3);

    virtual bool initialize();
    virtual bool terminate();
    virtual bool start();
    virtual bool stop();

    // The identity the plug-in reported about itself.
    PLUGIN_TYPE get_type() const;
    const char* get_name() const;
    const char* get_description() const;
    const char* get_author() const;
    const char* get_build_info() const;
    PluginVersion get_version() const;

    bool is_initialized() const { return initialized; }
    bool is_started() const { return started; }

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

protected:
    // Each setter copies its text; the caller's buffer may go away afterwards.
    void set_type(PLUGIN_TYPE code);
    void set_name(const char* text);
    void set_description(const char* text);
    void set_author(const char* text);
    void set_build_info(const char* text);
    void set_version(int major, int minor, int patch);

    bool initialized = false;
    bool started = false;

private:
    // Named for what they are, not plainly "name" and the like: a module's
    // class derives from this one, and a private member called "name" would
    // hide any function of that name the module's code calls.
    PLUGIN_TYPE reported_type = PLUGIN_TYPE_UNKNOWN;
    std::string reported_name;
    std::string reported_description;
    std::string reported_author;
    std::string reported_build_info;
    PluginVersion reported_version;
};

}  // namespace kiv
