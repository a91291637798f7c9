// SPDX-License-Identifier: MIT
// The clean frame's fingerprint and what it is checked against: the kind of device that must
// draw the same picture, a trusted run's clean frame (--golden), the other devices of its kind,
// its own read-backs agreeing, and the fresh surfaces drawn now and then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/pixel_position.h"
#include "kiv/renderer_backend.h"

namespace artifact_scan {

// How many times a run draws its clean frame and reads it back twice before
// it gives up on read-backs that never agree: one glitch is survived, a
// device that cannot read the same frame back twice is not tested on.
inline constexpr std::uint32_t clean_frame_takes = 3;

// Every how many frames a frame is drawn once more into a render target made
// for it alone (frame 1 and every 128th after). A fault tied to one place in
// memory (the framebuffer, the long-lived render target) is the same in
// every read-back of it, the clean frame's too, and shows only against a
// surface elsewhere; one extra draw in 128 costs under 1% of the frames.
inline constexpr std::uint64_t fresh_surface_every = 128;
inline bool fresh_surface_due(std::uint64_t frame) { return frame % fresh_surface_every == 1; }

// What must draw the same clean frame, byte for byte: the same device and
// driver, frame size, surface and scene. Two devices of one kind whose clean
// frames differ cannot both be right.
struct CleanFrameKind {
    std::string api;
    std::string name;     // the device, as its driver names it
    std::string version;  // the API version the driver reports
    std::string driver;   // driver name and version, where the API gives them apart
    unsigned width = 0;
    unsigned height = 0;
    bool render_target = false;
    std::string scene;  // which stress scene, and its load

    bool operator==(const CleanFrameKind&) const = default;
};

// The stress scene a renderer draws: the GPU renderers draw the shader scene
// (renderer_choice.cpp makes it for them), the others the drawn one.
std::string scene_identity(const std::string& renderer);
CleanFrameKind clean_frame_kind(const kiv::DeviceInfo& device, const std::string& renderer, unsigned width,
                                unsigned height, bool render_target);
// "software \"kiv_x32 software rasteriser\", 64x32 framebuffer, drawn stress scene"
std::string kind_text(const CleanFrameKind& kind);

// A trusted run's clean frame, as --golden hands it to a device.
struct GoldenFrame {
    CleanFrameKind kind;
    std::string sha256;
    std::string picture;  // its PNG, checked against the fingerprint; empty when the trusted run kept none
    std::string report;   // the report it came from, as given
    std::string host;     // the trusted run's machine
};

// This run's clean frame against the trusted run's.
struct GoldenComparison {
    std::string report;
    std::string host;
    std::string sha256;
    bool agrees = true;
    // With the trusted run's picture at hand, where the two differ.
    bool compared_pixels = false;
    std::uint64_t differing_pixels = 0;
    std::optional<PixelPosition> first;
};

// A clean frame against those of the other devices of its kind (in one run,
// or across the reports `merge` reads).
struct PeerComparison {
    std::uint32_t devices = 0;    // of its kind, itself included
    std::uint32_t differing = 0;  // of them, those whose clean frame differs from its own
    bool majority = true;         // one clean frame is held by more than half of them
    bool agrees = true;           // it holds that one
};
// "its clean frame differs from 11 of 12 devices of its kind", and when no
// clean frame has a majority, that too.
std::string peer_text(const PeerComparison& peers);

// Everything known of a device's clean frame.
struct CleanFrameCheck {
    std::string sha256;  // of its RGBA bytes, rows top to bottom; empty until taken
    CleanFrameKind kind;
    std::string file;                 // where it was saved as PNG, when it was
    std::uint32_t takes = 0;          // draws it took until two read-backs agreed
    std::uint32_t disagreeing_takes = 0;
    std::uint64_t disagreeing_pixels = 0;  // the most one take's read-backs differed in
    std::uint64_t fresh_surfaces = 0;      // frames drawn again into a fresh surface and judged
    std::optional<GoldenComparison> golden;
    std::optional<PeerComparison> peers;

    bool never_agreed() const { return sha256.empty() && disagreeing_takes >= clean_frame_takes; }
    // Whether the clean frame itself shows the GPU wrong: read-backs that
    // never agreed, another picture than the trusted run's or than its kind's.
    bool failed() const;
    // What of that went wrong, in words for the verdict; empty when nothing did.
    std::string problem() const;
};

// The report's "clean_frame" section, which the device's process also sends
// the supervisor.
nlohmann::ordered_json clean_frame_json(const CleanFrameCheck& check);
// Reads it back, every field checked as hostile input (a report from another
// machine); false with a one-line reason naming the first bad field.
bool read_clean_frame(const nlohmann::ordered_json& json, CleanFrameCheck& check, std::string& error);

nlohmann::ordered_json kind_json(const CleanFrameKind& kind);
nlohmann::ordered_json golden_frame_json(const GoldenFrame& golden);
bool read_golden_frame(const nlohmann::ordered_json& json, GoldenFrame& golden, std::string& error);

// Groups the clean frames by kind and compares each with its group's: for
// every entry its comparison, or nothing for one without a fingerprint (a
// device not started, or whose read-backs never agreed) or alone of its kind.
std::vector<std::optional<PeerComparison>> compare_with_peers(const std::vector<const CleanFrameCheck*>& checks);

}  // namespace artifact_scan
