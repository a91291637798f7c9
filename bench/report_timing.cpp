// SPDX-License-Identifier: MIT
// Times `artifact-scan report` and `merge` on hostile reports (and on the
// largest a real fleet writes) as whole processes: wall time and peak
// resident memory of each, against the goal of any report up to the 64 MiB
// cap in at most 5 s and 1 GiB (a merge: 5 s for every 64 MiB it reads). The reports are written here, from a real
// run's report, so nothing large is kept in the tree.
//
//   kiv_report_timing SCRATCH_FOLDER ARTIFACT_SCAN [BASELINE_ARTIFACT_SCAN]
//
// With a baseline (an older build of the tool) each case runs on both, the
// baseline first; a run past 120 s is stopped and shown as such. Exits with 1
// when artifact-scan ends otherwise than the case expects; a missed goal is
// reported, not fatal, since speeds depend on the machine.
// The reports are written first and the program then starts itself afresh
// to time them: a child's peak memory counts the pages it shared with its
// parent before it started the tool, and the writer's are hundreds of MiB.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "png/png_writer.h"

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr double goal_seconds = 5;
constexpr double goal_mib = 1024;
constexpr int most_seconds = 120;

struct Run {
    double seconds = 0;
    double peak_mib = 0;
    int status = -1;  // -1: stopped past most_seconds
};

// Runs the command with its output thrown away: its wall time, its peak
// resident memory and its exit status, or stopped past most_seconds.
Run run(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        alarm(most_seconds);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    Run result;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : (WTERMSIG(status) == SIGALRM ? -1 : 128 + WTERMSIG(status));
    return result;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The base report with its first device made `devices` devices, each with
// `intervals` intervals and `sensors` sensors, read in every interval when
// `readings`.
ordered_json fleet(const ordered_json& base, std::size_t devices, std::size_t intervals, std::size_t sensors,
                   bool readings) {
    ordered_json report = base;
    ordered_json device = report["devices"][0];
    ordered_json list = ordered_json::array();
    for (std::size_t index = 0; index < sensors; ++index)
        list.push_back({{"id", "temp" + std::to_string(index + 1)},
                        {"label", "temperature " + std::to_string(index + 1)},
                        {"unit", "C"}});
    device["sensors"] = list;
    const ordered_json first = device["intervals"][0];
    ordered_json series = ordered_json::array();
    for (std::size_t index = 0; index < intervals; ++index) {
        ordered_json interval = first;
        interval["end_seconds"] = 10.0 * static_cast<double>(index + 1);
        if (readings) {
            ordered_json samples = ordered_json::object();
            for (std::size_t sensor = 0; sensor < sensors; ++sensor)
                samples["temp" + std::to_string(sensor + 1)] = 40.0 + static_cast<double>((index + sensor) % 40);
            interval["sensors"] = samples;
        }
        series.push_back(std::move(interval));
    }
    device["intervals"] = std::move(series);
    ordered_json all = ordered_json::array();
    for (std::size_t index = 0; index < devices; ++index) {
        device["id"] = "gpu" + std::to_string(index);
        all.push_back(device);
    }
    report["devices"] = std::move(all);
    return report;
}

struct Case {
    std::string name;
    std::string command;                // "report" or "merge"
    std::vector<std::string> files;     // the reports it reads
    int status;                         // what artifact-scan must end with
};

}  // namespace

// Times each case of the list the writer left in `folder`: a line each, its
// name, command, status and files, tab-separated.
int measure(const std::string& folder, const std::string& tool, const std::string& baseline) {
    std::vector<Case> cases;
    std::ifstream list(folder + "cases.txt");
    for (std::string line; std::getline(list, line);) {
        std::vector<std::string> fields;
        for (std::size_t at = 0, tab = 0; tab != std::string::npos; at = tab + 1) {
            tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        }
        if (fields.size() < 4) continue;
        cases.push_back({fields[0], fields[1], std::vector<std::string>(fields.begin() + 3, fields.end()),
                         std::stoi(fields[2])});
    }
    bool met = true;
    bool right = true;
    std::printf("%-36s %-6s %9s %11s %10s", "case", "command", "MiB in", "seconds", "peak MiB");
    if (!baseline.empty()) std::printf(" %13s %13s", "baseline s", "baseline MiB");
    std::printf("\n");
    const auto shown = [](const Run& result) {
        char text[32];
        if (result.status == -1)
            std::snprintf(text, sizeof text, "> %d", most_seconds);
        else
            std::snprintf(text, sizeof text, "%.2f", result.seconds);
        return std::string(text);
    };
    for (const Case& test : cases) {
        std::vector<std::string> arguments{test.command};
        double input_mib = 0;
        for (const std::string& file : test.files) {
            arguments.push_back(file);
            input_mib += static_cast<double>(fs::file_size(file)) / (1 << 20);
        }
        if (test.command == "report") arguments.insert(arguments.end(), {"--html", folder + "page.html"});
        Run old;
        if (!baseline.empty()) {
            std::vector<std::string> command{baseline};
            command.insert(command.end(), arguments.begin(), arguments.end());
            old = run(command);
        }
        std::vector<std::string> command{tool};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const Run now = run(command);
        // A merge of many reports reads each as one report: its goal in time
        // is that of a report at the cap for every 64 MiB it reads.
        const double seconds_allowed = goal_seconds * std::max(1.0, input_mib / 64);
        const bool fine = now.seconds <= seconds_allowed && now.peak_mib <= goal_mib;
        met = met && fine;
        right = right && now.status == test.status;
        std::printf("%-36s %-6s %9.1f %11s %10.0f", test.name.c_str(), test.command.c_str(), input_mib,
                    shown(now).c_str(), now.peak_mib);
        if (!baseline.empty()) std::printf(" %13s %13.0f", shown(old).c_str(), old.peak_mib);
        std::printf("%s%s\n", fine ? "" : "  (goal missed)",
                    now.status == test.status ? "" : ("  (WRONG: status " + std::to_string(now.status) + ")").c_str());
        std::fflush(stdout);
    }
    std::printf("goal: every case in at most %.0f s (for every 64 MiB read) and %.0f MiB: %s\n", goal_seconds, goal_mib,
                met ? "met" : "missed");
    return right ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--measure") return measure(argv[2], argv[3], argv[4]);
    // --quick: the small hostile cases only, to see the program run; the
    // large real-shaped ones write and read hundreds of MiB.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (quick) {
        --argc;
        ++argv;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: kiv_report_timing [--quick] SCRATCH_FOLDER ARTIFACT_SCAN [BASELINE_ARTIFACT_SCAN]\n");
        return 2;
    }
    const std::string folder = fs::absolute(argv[1]).string() + "/";
    const std::string tool = argv[2];
    const std::string baseline = argc == 4 ? argv[3] : "";
    fs::create_directories(folder + "frames");
    if (run({tool, "stress", "--device", "software", "--size", "32x16", "--frames", "8", "--quiet", "--json",
             folder + "base.json"})
            .status != 0) {
        std::fprintf(stderr, "kiv_report_timing: the base report could not be made\n");
        return 1;
    }
    ordered_json base;
    std::ifstream(folder + "base.json") >> base;

    std::vector<Case> cases;
    const auto add = [&](const std::string& name, const ordered_json& report, int status) {
        const std::string path = folder + name + ".json";
        write_text(path, report.dump());
        cases.push_back({name, "report", {path}, status});
        cases.push_back({name, "merge", {path}, status});
    };
    {
        ordered_json report = base;
        report["padding"] = ordered_json(std::vector<ordered_json>(400000, ordered_json::object()));
        add("400000_empty_objects", report, 0);
    }
    {
        const ordered_json report = base;
        // Written as text: building the object key by key would be the very
        // cost that is measured.
        std::string text = "{";
        for (int key = 0; key < 300000; ++key) text += (key ? ",\"k" : "\"k") + std::to_string(key) + "\":1";
        text += "}";
        const std::string dumped = report.dump();
        const std::string path = folder + "300000_keys.json";
        write_text(path, dumped.substr(0, dumped.size() - 1) + ",\"padding\":" + text + "}");
        cases.push_back({"300000_keys", "report", {path}, 2});
        cases.push_back({"300000_keys", "merge", {path}, 2});
    }
    add("100000_sensors", fleet(base, 1, 1024, 100000, false), 2);
    if (!quick) {
        // The largest shape a real fleet writes within the cap: 150 devices of
        // 1024 intervals (stress's bound) with 12 sensors read in each.
        const ordered_json real = fleet(base, 150, 1024, 12, true);
        add("real_shaped_150_devices", real, 0);
        // Just within the cap on chart points: 1024 * 56 * (4 + 64) = 3,899,392.
        add("1024_devices_of_64_unread_sensors", fleet(base, 1024, 56, 64, false), 0);

        // Twenty large reports of as many hosts, for merge.
        {
            Case merge{"20_reports_of_40_devices", "merge", {}, 0};
            ordered_json report = fleet(base, 40, 1024, 12, true);
            for (int host = 0; host < 20; ++host) {
                report["host"]["name"] = "host" + std::to_string(host);
                const std::string path = folder + "host" + std::to_string(host) + ".json";
                write_text(path, report.dump());
                merge.files.push_back(path);
            }
            cases.push_back(merge);
        }

        // Three pictures of the largest size the reader takes, named in turn by
        // the 50 kept frames of each of 10 devices.
        {
            const char* const names[] = {"frames/a.png", "frames/b.png", "frames/c.png"};
            for (std::size_t index = 0; index < 3; ++index) {
                artifact_scan::RgbaImage image{8192, 4096, {}};
                image.pixels.assign(image.pixel_count(), {static_cast<std::uint8_t>(60 * index), 90, 30, 255});
                std::string error;
                const auto png = artifact_scan::encode_png(image, error);
                if (!png) {
                    std::fprintf(stderr, "kiv_report_timing: %s\n", error.c_str());
                    return 1;
                }
                std::ofstream(folder + names[index], std::ios::binary)
                    .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
            }
            ordered_json report = base;
            ordered_json device = report["devices"][0];
            ordered_json entry = {{"frame", 1},          {"differing_pixels", 1}, {"reason", "gpu_error"},
                                  {"read_back", "sync"}, {"frame_file", ""},      {"reference_file", ""}};
            if (!device["evidence"].empty()) entry = device["evidence"][0];
            device["evidence"] = ordered_json::array();
            for (std::size_t index = 0; index < 50; ++index) {
                entry["frame_file"] = names[index % 3];
                entry["reference_file"] = names[(index + 1) % 3];
                device["evidence"].push_back(entry);
            }
            report["devices"] = ordered_json::array();
            for (int index = 0; index < 10; ++index) {
                device["id"] = "gpu" + std::to_string(index);
                report["devices"].push_back(device);
            }
            const std::string path = folder + "pictures_in_turn.json";
            write_text(path, report.dump());
            cases.push_back({"3_pictures_of_32_mi_pixels_in_turn", "report", {path}, 0});
        }
    }

    {
        std::ofstream list(folder + "cases.txt");
        for (const Case& test : cases) {
            list << test.name << '\t' << test.command << '\t' << test.status;
            for (const std::string& file : test.files) list << '\t' << file;
            list << '\n';
        }
    }
    // Afresh, with none of this process's memory.
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<std::string> words{self, "--measure", folder, tool, baseline};
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    execv(self.c_str(), arguments.data());
    std::perror("kiv_report_timing: execv");
    return 1;
}
