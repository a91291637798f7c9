// SPDX-License-Identifier: MIT
// Listing the devices: the software renderer in this process, each GPU API in a process of its
// own under one deadline, and that listing process itself.

#include "stress/listing_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "common/exit_status.h"
#include "common/text_format.h"
#include "kiv/version.h"
#include "platform/child_process.h"
#include "platform/stop_signals.h"
#include "platform/system_calls.h"

namespace artifact_scan {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// How often the listing looks at a stop request while it waits for answers.
constexpr std::chrono::milliseconds poll_period{50};
// A look that comes this much later than asked means the process was stopped
// (the longest a look may take is a one-second wait for a process that ends).
constexpr std::chrono::milliseconds stalled{2000};
// What killed processes get, all together, to be reaped: one stuck in the
// kernel may never die, and is left behind rather than waited for.
constexpr std::chrono::milliseconds reap_budget{2000};
// A process that writes this much without an answer is not going to give one.
constexpr std::size_t most_output = std::size_t{16} << 20;
constexpr const char* could_not_list = "could not list its devices: ";

std::chrono::milliseconds milliseconds_until(Clock::time_point then) {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(then - Clock::now()));
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The devices and problems of `renderer` in an answer, the process's
// device list as `devices --json` writes it (a field it leaves null reads
// as empty). An answer that speaks of another renderer is not this
// process's own and is refused.
bool read_answer(const std::string& text, const std::string& renderer, DeviceList& list, std::string& error) {
    try {
        const Json answer = Json::parse(text);
        for (const Json& device : answer.at("devices")) {
            DeviceListing& entry = list.devices.emplace_back();
            entry.id = text_of(device.at("id"));
            entry.renderer = text_of(device.at("renderer"));
            entry.info.api = text_of(device.at("api"));
            entry.info.name = text_of(device.at("name"));
            entry.info.vendor = text_of(device.at("vendor"));
            entry.info.version = text_of(device.at("version"));
            entry.info.driver = text_of(device.at("driver"));
            entry.info.device = text_of(device.at("device"));
            entry.info.drm_device = text_of(device.at("drm_device"));
            entry.info.cpu_rasteriser = device.at("cpu_rasteriser").get<bool>();
            entry.problem = text_of(device.at("problem"));
            if (entry.renderer != renderer || entry.id.rfind(renderer, 0) != 0) {
                error = "it names a device of another renderer, '" + entry.id + "'";
                return false;
            }
        }
        for (const Json& problem : answer.at("problems")) {
            list.problems.push_back({text_of(problem.at("renderer")), text_of(problem.at("problem"))});
            if (list.problems.back().renderer != renderer) {
                error = "it names a problem of another renderer";
                return false;
            }
        }
    } catch (const Json::exception& problem) {
        error = problem.what();
        return false;
    }
    return true;
}

// The rest of the line the token leads, wherever it stands in what the
// process wrote: text a driver wrote before it, or on the same line, is
// passed over. Nothing while that line is not complete.
std::optional<std::string> answer_line(const std::string& output, const std::string& token) {
    const std::size_t at = output.find(token + " ");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + token.size() + 1;
    const std::size_t end = output.find('\n', start);
    if (end == std::string::npos) return std::nullopt;
    return output.substr(start, end - start);
}

// A token no driver prints: 128 random bits.
std::string fresh_token() {
    std::random_device source;
    std::string token = "artifact-scan-listing-";
    for (int part = 0; part < 4; ++part) token += format("%08x", static_cast<unsigned>(source()));
    return token;
}

std::string ending(const std::optional<ChildExit>& exit) {
    if (!exit) return "the listing process closed its channel without an answer";
    if (exit->by_signal) return "the listing process was killed by " + signal_name(exit->code);
    return format("the listing process ended with exit status %d without an answer", exit->code);
}

// One GPU API's listing, in its own process.
struct ApiListing {
    std::string renderer;
    std::unique_ptr<ChildProcess> child;
    std::string output;  // what it wrote on the channel so far
    DeviceList result;
    bool done = false;

    void fail(ListingEnd end, const std::string& problem) {
        result = {};
        result.problems.push_back({renderer, problem, end});
        done = true;
        // Whatever it does now is of no use.
        if (child) child->kill();
    }

    // Takes what the process wrote; done once it answered, failed or ended.
    void read(const std::string& token, Clock::time_point deadline) {
        const bool open = child->read_ready(output);
        if (const auto line = answer_line(output, token)) {
            std::string error;
            if (!read_answer(*line, renderer, result, error)) {
                fail(ListingEnd::failed,
                     could_not_list + ("the listing process's answer could not be read (" + error + ")"));
                return;
            }
            done = true;
            // The answer is all that was asked: a process that then hangs
            // at exit (a driver's exit handler) would only hold everything up.
            child->kill();
            return;
        }
        if (output.size() > most_output) {
            fail(ListingEnd::failed,
                 could_not_list + std::string("the listing process wrote 16 MiB without an answer"));
        } else if (!open) {
            // The channel closed without an answer: the process ended, or is
            // ending; a moment tells how.
            using std::chrono::milliseconds;
            const auto exit = child->wait(std::clamp(milliseconds_until(deadline), milliseconds(100), milliseconds(1000)));
            fail(ListingEnd::failed, could_not_list + ending(exit));
        }
    }
};

}  // namespace

DeviceList list_devices_in_processes(double deadline_seconds, const StopRequest& stop) {
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline_seconds));
    auto last_look = Clock::now();
    const std::string token = fresh_token();
    std::vector<ApiListing> listings;
    for (const std::string& renderer : renderer_names()) {
        ApiListing& listing = listings.emplace_back();
        listing.renderer = renderer;
        if (!listing_calls_a_driver(renderer)) continue;
        std::string error;
        listing.child = ChildProcess::start(own_executable(), {listing_process_mode, renderer, token}, error);
        if (!listing.child) listing.fail(ListingEnd::failed, could_not_list + error);
    }
    // The software renderer has no driver to hang or crash: it is listed
    // here, while the GPU APIs answer.
    for (ApiListing& listing : listings)
        if (!listing.done && !listing.child) {
            listing.result = list_renderer_devices(listing.renderer);
            listing.done = true;
        }

    for (;;) {
        std::vector<ChildProcess*> waiting;
        for (ApiListing& listing : listings) {
            if (!listing.done) listing.read(token, deadline);
            if (!listing.done) waiting.push_back(listing.child.get());
        }
        if (waiting.empty()) break;
        const auto now = Clock::now();
        // A look far later than the last is a spell in which this process
        // did not run (Ctrl-Z stops the listing processes with it, or the
        // machine slept): not the drivers' time, so the deadline moves on.
        if (now - last_look > poll_period + stalled) deadline += now - last_look - poll_period;
        last_look = now;
        if (stop.requested()) {
            const int signal_number = stop.signal_number();
            const std::string problem = signal_number == 0 ? std::string("not listed: stopped")
                                                           : std::string("not listed: stopped by ") +
                                                                 stop_signal_name(signal_number);
            for (ApiListing& listing : listings)
                if (!listing.done) listing.fail(ListingEnd::stopped, problem);
            break;
        }
        if (now >= deadline) {
            const std::string problem =
                format("hung while listing its devices: no answer within %g s", deadline_seconds);
            for (ApiListing& listing : listings)
                if (!listing.done) listing.fail(ListingEnd::hung, problem);
            break;
        }
        ChildProcess::wait_for_output(waiting, std::min(poll_period, milliseconds_until(deadline)));
    }

    const auto reap_until = Clock::now() + reap_budget;
    for (ApiListing& listing : listings)
        if (listing.child) listing.child->wait(milliseconds_until(reap_until));
    DeviceList list;
    for (ApiListing& listing : listings) {
        for (DeviceListing& device : listing.result.devices) list.devices.push_back(std::move(device));
        for (ListingProblem& problem : listing.result.problems) list.problems.push_back(std::move(problem));
    }
    return list;
}

// The version of the device list's shape: 2 says how each problem's listing ended.
constexpr int devices_schema_version = 2;

nlohmann::ordered_json device_list_json(const DeviceList& list) {
    using Ordered = nlohmann::ordered_json;
    const auto optional_text = [](const std::string& text) { return text.empty() ? Ordered(nullptr) : Ordered(text); };
    Ordered devices = Ordered::array();
    for (const DeviceListing& device : list.devices)
        devices.push_back({{"id", device.id},
                           {"renderer", device.renderer},
                           {"api", device.info.api},
                           {"name", device.info.name},
                           {"vendor", optional_text(device.info.vendor)},
                           {"version", optional_text(device.info.version)},
                           {"driver", optional_text(device.info.driver)},
                           {"device", optional_text(device.info.device)},
                           {"drm_device", optional_text(device.info.drm_device)},
                           {"cpu_rasteriser", device.info.cpu_rasteriser},
                           {"problem", optional_text(device.problem)}});
    Ordered problems = Ordered::array();
    for (const ListingProblem& problem : list.problems)
        problems.push_back(
            {{"renderer", problem.renderer}, {"problem", problem.problem}, {"listing", listing_end_name(problem.end)}});
    return {{"schema_version", devices_schema_version},
            {"tool", {{"name", "artifact-scan"}, {"version", kiv::version_text}}},
            {"host", machine_name()},
            {"devices", std::move(devices)},
            {"problems", std::move(problems)}};
}

int run_listing_process(const std::string& renderer, const std::string& token) {
    // Whatever a driver starts here goes when the parent does.
    end_with_the_parent();
    // The stop signals are the parent's to act on: it kills this process.
    ignore_stop_signals();
    std::FILE* channel = take_parent_channel();
    if (channel == nullptr) return exit_error;
    // A parent that is gone leaves nobody to answer: its end of stdin closes,
    // and this process ends rather than linger in a driver.
    std::thread([] {
        char byte = 0;
        while (std::fread(&byte, 1, 1, stdin) == 1) {
        }
        std::_Exit(exit_error);
    }).detach();
    const DeviceList list = list_renderer_devices(renderer);
    const std::string line =
        token + " " + device_list_json(list).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const bool sent = std::fwrite(line.data(), 1, line.size(), channel) == line.size() && std::fflush(channel) == 0;
    // What a driver left to run at exit is not waited for: the answer is out.
    std::_Exit(sent ? exit_clean : exit_error);
}

}  // namespace artifact_scan
