// SPDX-License-Identifier: MIT
// For tests of code that takes settings from the environment (KIV_EGL_DEVICE, for one): a
// variable set for one scope and put back as it was after.
#pragma once

#include <cstdlib>
#include <string>

namespace kiv_test {

// Sets an environment variable for as long as it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (previous_.empty())
            unsetenv(name_);
        else
            setenv(name_, previous_.c_str(), 1);
    }

private:
    const char* name_;
    std::string previous_;
};

}  // namespace kiv_test
