// SPDX-License-Identifier: MIT
// The plug-in module a user names: a bare name is a file in the current
// folder, never a system library, and a module whose factory throws is
// refused with one line like any other bad module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "png_fixture.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

namespace fs = std::filesystem;

class PluginLoading : public testing::Test {
protected:
    void SetUp() override {
        folder_ = scratch_folder(std::string("plugin_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        reference_ = folder_ + "reference.png";
        frame_ = folder_ + "frame.png";
        write_file(reference_, rgba_png(4, 2, std::vector<kiv::vec4u8>(8, {10, 20, 30, 255})));
        write_file(frame_, rgba_png(4, 2, std::vector<kiv::vec4u8>(8, {10, 20, 31, 255})));
    }

    std::string folder_;
    std::string reference_;
    std::string frame_;
};

TEST_F(PluginLoading, AFactoryThatThrowsIsOneLineAndStatusTwo) {
    const struct {
        const char* name;
        const char* kind;
        const char* message;
    } cases[] = {
        {"std::bad_alloc", "bad_alloc", "could not make a scanner object: out of memory"},
        {"an exception the contract does not allow", "other", "failed to make a scanner object: no scanner today"},
    };
    for (const auto& test : cases) {
        const kiv_test::ScopedEnvironment kind("KIV_TEST_THROW", test.kind);
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"compare", reference_, frame_, "--plugin", THROWING_PLUGIN},
              {"stress", "--frames", "2", "--size", "8x4", "--quiet", "--plugin", THROWING_PLUGIN}}) {
            SCOPED_TRACE(std::string(test.name) + ", " + arguments[0]);
            expect_refused(run_tool(arguments), test.message);
        }
    }
}

TEST_F(PluginLoading, ABareNameIsAFileInTheCurrentFolder) {
    // A system library by its bare name is not looked up among the system's.
    expect_refused(run_tool({"compare", reference_, frame_, "--plugin", "libm.so.6"}), "./libm.so.6");
    // A module in the current folder, by its bare name, is loaded.
    const std::string name = "bare-name-" + std::to_string(::getpid()) + ".so";
    fs::copy_file(MISCOUNTING_PLUGIN, name);
    const ToolRun run = run_tool({"compare", reference_, frame_, "--plugin", name});
    fs::remove(name);
    EXPECT_EQ(run.status, 3) << "the miscounting module, not the default one\n" << run.err;
}

TEST_F(PluginLoading, AnEmptyDiffIsRefusedNotTakenForNone) {
    expect_refused(run_tool({"compare", reference_, frame_, "--diff", ""}), "--diff needs a file name");
}

}  // namespace
}  // namespace tool_test
