// SPDX-License-Identifier: MIT
// Random call sequences for the scanner: a small world of renderers, render
// targets and textures, and a list of operations on it, all made from a seed
// so that any sequence (or any prefix of it) can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scanner_model.h"

namespace kiv_model {

struct WorldPlan {
    struct Size {
        unsigned width;
        unsigned height;
    };
    struct RendererPlan {
        Size framebuffer;
        std::vector<Size> targets;
        bool vulkan;  // presents itself as an API whose targets need the second read-back
    };
    enum class TextureKind { with_pixmap, without_pixmap, empty };
    struct TexturePlan {
        TextureKind kind;
        Size size;
        std::vector<std::uint32_t> marks;
    };
    std::vector<RendererPlan> renderers;
    std::vector<TexturePlan> textures;
};

enum class OpKind {
    initialize,
    terminate,
    start,
    stop,
    release_resources,
    scan_frame,
    scan_frame_async,
    stop_scan_thread,
    count_artifacts,
    start_async_scan,
    find_first_artifact,
    reset,
    reset_stats,
    reset_reference,
    set_render_target,
    // The host's side of things.
    draw,
    set_api_type,
    set_texture_budget,
    fail_thread_creations,
};

enum class Budget { unlimited, none, one_more };

struct Op {
    OpKind kind = OpKind::initialize;
    int renderer = -1;  // renderer argument or the one drawn on; -1: null
    int target = -1;    // render target of `renderer`; -1: framebuffer, or none
    int texture = -1;   // texture argument; -1: null
    bool fast_scan = false;
    // Retry while the worker still has a scan in flight: the call is refused
    // until it is done, then goes through.
    bool wait = false;
    bool vulkan = false;
    Budget budget = Budget::unlimited;
    unsigned failures = 0;
    std::vector<std::uint32_t> marks;
};

std::string describe(const Op& op);
std::string describe(const WorldPlan& world);

struct CallSequence {
    std::uint64_t seed = 0;
    WorldPlan world;
    std::vector<Op> ops;
};

// The same seed gives the same world and operations; a sequence made with
// fewer steps is a prefix of one made with more.
CallSequence generate_sequence(std::uint64_t seed, std::size_t steps);

// The host side of a world as the model starts from it; `other_live_textures`
// counts the manager's live textures that are not the scanner's.
HostModel host_model_of(const WorldPlan& world, std::size_t other_live_textures);

// Applies one operation to the model; what the call returns (none for void).
// A waiting operation first lets the worker finish the scan in flight.
std::optional<int> apply_to_model(ScannerModel& model, const Op& op);

// What every sequence ends with: the budget and thread creation back to
// normal, the textures given back, and a probe that a hand-over has to create
// a worker (so none was left).
struct ClosingOp {
    Op op;
    const char* purpose;
};
std::vector<ClosingOp> closing_ops(int bound_renderer);

}  // namespace kiv_model
