// SPDX-License-Identifier: MIT
// The plug-in base: its trace functions log under the plug-in's name.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "kiv/log_mgr.h"
#include "kiv/plugin.h"

namespace {

// A plug-in of our own, to see the trace functions of the base at work.
class ProbePlugin : public kiv::Plugin {
public:
    ProbePlugin() { set_name("Probe"); }
};

TEST(Plugin, TraceFunctionsLogUnderTheirLevelAndThePluginsName) {
    auto sink = std::make_shared<kiv::MemoryLogSink>();
    auto previous = kiv::LogMgr::get().set_sink(sink);
    ProbePlugin probe;
    probe.tracef("a %d", 1);
    probe.tracef_warning("b %d", 2);
    probe.tracef_error("c %d", 3);
    probe.tracef_debug("d %d", 4);
    kiv::LogMgr::get().set_sink(previous);

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 4u);
    const kiv::LogLevel levels[] = {kiv::LogLevel::info, kiv::LogLevel::warning, kiv::LogLevel::error,
                                    kiv::LogLevel::debug};
    const char* messages[] = {"a 1", "b 2", "c 3", "d 4"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].level, levels[i]);
        EXPECT_EQ(records[i].source, "Probe");
        EXPECT_EQ(records[i].message, messages[i]);
    }
}

}  // namespace
