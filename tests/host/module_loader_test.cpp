// SPDX-License-Identifier: MIT
// Loading a module: what the loader says when it cannot.
#include <gtest/gtest.h>

#include <string>

#include "kiv/module_loader.h"
#include "kiv/plugin_module.h"

namespace {

TEST(ModuleLoader, ReportsWhatCannotBeLoaded) {
    std::string error;
    EXPECT_EQ(kiv::PluginModule::load(kiv::platform::executable_directory() + "no_such_module", error), nullptr);
    EXPECT_NE(error.find("cannot load module"), std::string::npos) << error;
}

}  // namespace
