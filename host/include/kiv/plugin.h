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
    void set_type(PLUGIN_TYPE type);
    void set_name(const char* name);
    void set_description(const char* description);
    void set_author(const char* author);
    void set_build_info(const char* build_info);
    void set_version(int major, int minor, int patch);

    bool initialized = false;
    bool started = false;

private:
    PLUGIN_TYPE type_ = PLUGIN_TYPE_UNKNOWN;
    std::string name_;
    std::string description_;
    std::string author_;
    std::string build_info_;
    PluginVersion version_;
};

}  // namespace kiv
