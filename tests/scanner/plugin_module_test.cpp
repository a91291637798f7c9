// SPDX-License-Identifier: MIT
// The module as a host meets it: the two exports and the identity the
// scanner reports through the Plugin base.

#include <gtest/gtest.h>

#include "plugin_identity.h"
#include "scanner_host.h"

namespace {

using kiv_test::ScannerHandle;

// True when `text` has the shape of `pattern`: 'A' an upper-case letter, 'a'
// a lower-case one, '#' a digit, '~' a digit or a space, anything else itself.
bool has_shape(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = pattern[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                        : pattern[i] == 'a' ? (c >= 'a' && c <= 'z')
                        : pattern[i] == '#' ? (c >= '0' && c <= '9')
                        : pattern[i] == '~' ? (c == ' ' || (c >= '0' && c <= '9'))
                                            : c == pattern[i];
        if (!ok) return false;
    }
    return true;
}

TEST(PluginModule, ScannerReportsItsIdentity) {
    ScannerHandle scanner;
    const kiv::Plugin& plugin = *scanner.plugin();
    EXPECT_EQ(plugin.get_type(), kiv::PLUGIN_TYPE_ARTIFACT_SCANNER);
    EXPECT_EQ(static_cast<int>(plugin.get_type()), 13);
    EXPECT_STREQ(plugin.get_name(), "ArtifactScanner");
    EXPECT_STREQ(plugin.get_description(), "Artifact scanner for GPU stability checking.");
    EXPECT_STRNE(plugin.get_author(), "");
    // The identity carries the project's version. Hosts know the scanner as
    // 0.1.0, so a new project version is also a new identity: change this
    // only when that is meant.
    const kiv::PluginVersion version = plugin.get_version();
    EXPECT_EQ(version.major, 0);
    EXPECT_EQ(version.minor, 1);
    EXPECT_EQ(version.patch, 0);

    const std::string build_info = plugin.get_build_info();
    EXPECT_EQ(build_info.size(), 50u) << build_info;
    EXPECT_TRUE(has_shape(build_info, "BUILD_DATE: [Aaa ~# ####] - BUILD_TIME: [##:##:##]")) << build_info;
}

TEST(PluginModule, BuildInfoIsFormattedDateFirst) {
    EXPECT_FALSE(has_shape("BUILD_DATE: [jul  3 2025] - BUILD_TIME: [08:54:09]",
                           "BUILD_DATE: [Aaa ~# ####] - BUILD_TIME: [##:##:##]"));
    const auto text = kiv::identity::format_build_info("Jul  3 2025", "08:54:09");
    EXPECT_STREQ(text.data(), "BUILD_DATE: [Jul  3 2025] - BUILD_TIME: [08:54:09]");
    EXPECT_EQ(std::string(text.data()).size(), 50u);
    EXPECT_EQ(text.back(), '\0');
}

TEST(PluginModule, DestroyTellsNullFromAnObject) {
    kiv::PluginModule& module = kiv_test::plugin_module();
    EXPECT_EQ(module.destroy(nullptr), 0);
    kiv::Plugin* plugin = module.create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(module.destroy(plugin), 1);
}

TEST(PluginModule, TwoObjectsKeepTheirOwnState) {
    ScannerHandle first;
    ScannerHandle second;
    auto renderer = kiv_test::make_renderer(10, 2);
    ASSERT_TRUE(first->scan_frame(renderer.get(), false));
    kiv_test::draw_frame(*renderer, {3, 12});
    ASSERT_TRUE(first->scan_frame(renderer.get(), false));
    first->initialize();

    EXPECT_EQ(kiv_test::results_of(*first), (kiv_test::Results{2, 2, 2, 3, 0}));
    EXPECT_EQ(kiv_test::results_of(*second), kiv_test::fresh_results);
    EXPECT_TRUE(first.plugin()->is_initialized());
    EXPECT_FALSE(second.plugin()->is_initialized());
    // The second scanner takes its own reference from the frame as it is now.
    ASSERT_TRUE(second->scan_frame(renderer.get(), false));
    EXPECT_EQ(second->get_num_artifacts(), 0);
    first->release_resources(renderer.get());
    second->release_resources(renderer.get());
}

}  // namespace
