// SPDX-License-Identifier: MIT
// For tests of code that takes settings from the environment (KIV_EGL_DEVICE, for one): a
// variable set for one scope and put back as it was after.
#pragma once

#include <cstdlib>
#include <string>

namespace kiv_test {

#if defined(_WIN32)
// Windows' C runtime has no setenv. There an empty value removes the
// variable, which every reader of these settings takes as unset anyway.
inline void set_environment(const char* name, const char* value) { _putenv_s(name, value); }
inline void unset_environment(const char* name) { _putenv_s(name, ""); }
#else
inline void set_environment(const char* name, const char* value) { setenv(name, value, 1); }
inline void unset_environment(const char* name) { unsetenv(name); }
#endif

// Sets an environment variable for as long as it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        set_environment(name, value);
    }
    ~ScopedEnvironment() {
        if (previous_.empty())
            unset_environment(name_);
        else
            set_environment(name_, previous_.c_str());
    }

private:
    const char* name_;
    std::string previous_;
};

}  // namespace kiv_test
