// SPDX-License-Identifier: MIT
// Random call sequences made from a seed, the model's answer to each call, and the closing
// calls that end every run; also their descriptions for a failure's message.
#include "call_sequence.h"

#include <random>
#include <sstream>

namespace kiv_model {

namespace {

using Rng = std::mt19937_64;

// Turns a seed into a small world and a list of calls on it, keeping a ScannerModel in step while
// it picks them. generate_sequence draws the world first; random_op then chooses from the model's
// present state, and the choice is applied to that model before the next draw. The draws share one
// generator, so adding, removing or moving one changes what a seed gives. Where an outcome would
// hang on the worker's progress, the call is made to wait or a stop_scan_thread goes before it.
// apply_to_model replays operations on a model, and the describe functions put them into words.
unsigned uniform(Rng& rng, unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(rng);
}

bool chance(Rng& rng, double probability) { return std::bernoulli_distribution(probability)(rng); }

// Both sides are at least 1, so random_marks gets a valid range. The braces fix the order of the
// draws, width before height; as arguments of an ordinary function call they could come in either
// order and a seed would differ between compilers.
WorldPlan::Size random_size(Rng& rng) { return {uniform(rng, 1, 12), uniform(rng, 1, 8)}; }

// Draws 0 to 3 marks with chances of 35, 35, 18 and 12 in a hundred. pixel_count must be at least
// 1, since with 0 the upper bound would wrap to the largest unsigned. An index may come twice, and
// then two marks make one marked pixel.
std::vector<std::uint32_t> random_marks(Rng& rng, unsigned pixel_count) {
    const unsigned weights[] = {35, 35, 18, 12};
    const unsigned count = std::discrete_distribution<unsigned>(std::begin(weights), std::end(weights))(rng);
    std::vector<std::uint32_t> marks;
    for (unsigned i = 0; i < count; ++i) marks.push_back(uniform(rng, 0, pixel_count - 1));
    return marks;
}

WorldPlan random_world(Rng& rng) {
    WorldPlan world;
    for (int r = 0; r < 3; ++r) {
        // Drawn left to right: framebuffer, two targets, API. A renderer needs at least one
        // target, because pick_target uses their number less one as its upper bound.
        WorldPlan::RendererPlan renderer{random_size(rng), {random_size(rng), random_size(rng)}, chance(rng, 0.3)};
        // Now and then a big frame, so that a scan lasts long enough for the
        // worker to be ended in the middle of it.
        if (r == 2 && chance(rng, 0.3)) renderer.framebuffer = {uniform(rng, 200, 512), uniform(rng, 100, 384)};
        world.renderers.push_back(renderer);
    }
    using Kind = WorldPlan::TextureKind;
    const WorldPlan::Size first = world.renderers[0].framebuffer;
    // T0 fits R0's framebuffer, T1 has the same number of pixels with the sides swapped, T2 is
    // random and T3 fits R1's framebuffer. With a 12x5 framebuffer T1 is 5x12: both have 60
    // pixels, but the same index means another x and y in each.
    const WorldPlan::Size sizes[] = {
        first, {first.height, first.width}, random_size(rng), world.renderers[1].framebuffer};
    for (const WorldPlan::Size size : sizes)
        world.textures.push_back({Kind::with_pixmap, size, random_marks(rng, size.width * size.height)});
    // The first of these has a size but no pixels, so comparing it is refused; the empty one has
    // nothing to compare and counts as 0 artifacts once there is a reference.
    world.textures.push_back({Kind::without_pixmap, random_size(rng), {}});
    world.textures.push_back({Kind::empty, {0, 0}, {}});
    return world;
}

// Returns -1 with null_chance, otherwise favours the bound renderer so that captures often get
// past bind. With three renderers it is chosen in 0.8 + 0.2 / 3, about 0.87, of the remaining
// picks, as the last draw can hit it too. A null_chance of 0 gives a real index, which draw and
// set_api_type rely on.
int pick_renderer(Rng& rng, const ScannerModel& model, double null_chance) {
    if (chance(rng, null_chance)) return -1;
    if (model.bound_renderer() >= 0 && chance(rng, 0.8)) return model.bound_renderer();
    return static_cast<int>(uniform(rng, 0, static_cast<unsigned>(model.host().renderers.size()) - 1));
}

int pick_texture(Rng& rng, const ScannerModel& model) {
    if (chance(rng, 0.08)) return -1;
    return static_cast<int>(uniform(rng, 0, static_cast<unsigned>(model.host().textures.size()) - 1));
}

// The renderer must be a real index; -1 would make at() throw.
int pick_target(Rng& rng, const ScannerModel& model, int renderer) {
    return static_cast<int>(
        uniform(rng, 0, static_cast<unsigned>(model.host().renderers.at(renderer).targets.size()) - 1));
}

Op random_op(Rng& rng, const ScannerModel& model) {
    struct Choice {
        OpKind kind;
        unsigned weight;
    };
    static constexpr Choice choices[] = {
        {OpKind::initialize, 2},
        {OpKind::terminate, 2},
        {OpKind::start, 2},
        {OpKind::stop, 2},
        {OpKind::release_resources, 3},
        {OpKind::scan_frame, 12},
        {OpKind::scan_frame_async, 16},
        {OpKind::stop_scan_thread, 3},
        {OpKind::count_artifacts, 5},
        {OpKind::start_async_scan, 6},
        {OpKind::find_first_artifact, 4},
        {OpKind::reset, 2},
        {OpKind::reset_stats, 2},
        {OpKind::reset_reference, 3},
        {OpKind::set_render_target, 3},
        {OpKind::draw, 22},
        {OpKind::set_api_type, 1},
        {OpKind::set_texture_budget, 2},
        {OpKind::fail_thread_creations, 2},
    };
    std::vector<unsigned> weights;
    for (const Choice& c : choices) weights.push_back(c.weight);
    Op op;
    // The weights are relative and add up to 94, so draw comes up in 22 of 94 picks. The drawn
    // position is used as an index into choices, so weights has to keep the same order.
    op.kind = choices[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng)].kind;
    op.fast_scan = chance(rng, 0.5);
    switch (op.kind) {
        case OpKind::scan_frame:
        case OpKind::scan_frame_async: op.renderer = pick_renderer(rng, model, 0.07); break;
        case OpKind::release_resources:
            // While nothing is bound this is -1, and releasing null then goes through in the
            // model. The other pick brings in refusals: null or another renderer while one is
            // bound.
            op.renderer = chance(rng, 0.7) ? model.bound_renderer() : pick_renderer(rng, model, 0.5);
            break;
        case OpKind::count_artifacts:
        case OpKind::start_async_scan:
        case OpKind::find_first_artifact: op.texture = pick_texture(rng, model); break;
        case OpKind::set_render_target:
            // Leaving the renderer at -1 clears the render target.
            if (chance(rng, 0.3)) break;
            // pick_target needs a real index, so an unbound scanner falls back to R0. The other
            // pick may name a renderer that is not the bound one, which leads to the failing
            // read-back in capture.
            op.renderer = chance(rng, 0.7) ? std::max(model.bound_renderer(), 0) : pick_renderer(rng, model, 0);
            op.target = pick_target(rng, model, op.renderer);
            break;
        case OpKind::draw: {
            op.renderer = pick_renderer(rng, model, 0);
            op.target = chance(rng, 0.55) ? -1 : pick_target(rng, model, op.renderer);
            // Marks are drawn for the surface's own size, because drawn_image throws on an index
            // past the last pixel.
            const auto& renderer = model.host().renderers.at(op.renderer);
            const Image& surface = op.target < 0 ? renderer.framebuffer : renderer.targets.at(op.target);
            op.marks = random_marks(rng, surface.pixel_count());
            break;
        }
        case OpKind::set_api_type:
            op.renderer = pick_renderer(rng, model, 0);
            op.vulkan = chance(rng, 0.5);
            break;
        case OpKind::set_texture_budget:
            // With a limit in force, 0.7 of the picks lift it and the rest set it one above the
            // present count; without one, the two limits come in equal shares.
            op.budget = model.host().texture_budget ? (chance(rng, 0.7) ? Budget::unlimited : Budget::one_more)
                                                    : (chance(rng, 0.5) ? Budget::none : Budget::one_more);
            break;
        // A 0 withdraws failures still pending from an earlier operation.
        case OpKind::fail_thread_creations: op.failures = uniform(rng, 0, 2); break;
        default: break;
    }
    return op;
}

// Whether the call's outcome depends on how far the worker has got with a
// scan in flight: calls refused while a scan is pending (unless refused
// anyway), and a start that resets the counters the worker adds to.
bool depends_on_worker(const ScannerModel& model, const Op& op) {
    switch (op.kind) {
        // Starting a started scanner changes nothing, so only a real start can race with the
        // worker's counting.
        case OpKind::start: return !model.started();
        case OpKind::scan_frame:
        case OpKind::scan_frame_async: return !model.refused_regardless_of_worker_for_capture(op.renderer);
        case OpKind::start_async_scan: return !model.refused_regardless_of_worker_for_hand_over(op.texture);
        default: return false;
    }
}

// A call that goes through once the worker is done can wait for it by being
// retried; any other would have to tell a refusal from its own false.
bool goes_through_once_idle(const ScannerModel& model, const Op& op) {
    // start returns true even with a scan in flight, so retrying would end at the first try
    // without having waited.
    if (op.kind == OpKind::start) return false;
    // Tried on a copy, since applying the operation can bind a renderer, make textures or use up
    // thread-creation failures.
    ScannerModel idle = model;
    idle.worker_finished();
    // Only true equals 1: false is 0, and a call without a result gives an empty optional, which
    // compares unequal.
    return apply_to_model(idle, op) == 1;
}

}  // namespace

HostModel host_model_of(const WorldPlan& world, std::size_t other_live_textures) {
    HostModel host;
    for (const WorldPlan::RendererPlan& plan : world.renderers) {
        HostModel::RendererModel renderer;
        // Surfaces start as plain background; marks come later, through draw operations.
        renderer.framebuffer = drawn_image(plan.framebuffer.width, plan.framebuffer.height, {});
        for (const WorldPlan::Size size : plan.targets)
            renderer.targets.push_back(drawn_image(size.width, size.height, {}));
        renderer.api_type = plan.vulkan ? kiv::KIV_API3D_VULKAN : kiv::KIV_API3D_SOFTWARE;
        host.renderers.push_back(std::move(renderer));
    }
    for (const WorldPlan::TexturePlan& plan : world.textures) {
        switch (plan.kind) {
            case WorldPlan::TextureKind::with_pixmap:
                host.textures.push_back(drawn_image(plan.size.width, plan.size.height, plan.marks));
                break;
            case WorldPlan::TextureKind::without_pixmap:
                host.textures.push_back(Image{plan.size.width, plan.size.height, false, {}});
                break;
            case WorldPlan::TextureKind::empty: host.textures.push_back(Image{}); break;
        }
    }
    host.other_live_textures = other_live_textures;
    return host;
}

// A bool becomes 1 or 0, while count_artifacts gives its number, or -1 if no comparison can be
// made. Calls without a result give nullopt, which keeps them apart from a false.
std::optional<int> apply_to_model(ScannerModel& model, const Op& op) {
    if (op.wait) model.worker_finished();
    HostModel& host = model.host();
    switch (op.kind) {
        case OpKind::initialize: return model.initialize();
        case OpKind::terminate: return model.terminate();
        case OpKind::start: return model.start();
        case OpKind::stop: return model.stop();
        case OpKind::release_resources: return model.release_resources(op.renderer);
        case OpKind::scan_frame: return model.scan_frame(op.renderer, op.fast_scan);
        case OpKind::scan_frame_async: return model.scan_frame_async(op.renderer, op.fast_scan);
        case OpKind::stop_scan_thread: return model.stop_scan_thread();
        case OpKind::count_artifacts: return model.count_artifacts(op.texture, op.fast_scan);
        case OpKind::start_async_scan: return model.start_async_scan(op.texture, op.fast_scan);
        case OpKind::find_first_artifact: return model.find_first_artifact(op.texture, op.fast_scan);
        case OpKind::reset: model.reset(); return std::nullopt;
        case OpKind::reset_stats: model.reset_stats(); return std::nullopt;
        case OpKind::reset_reference: model.reset_reference(); return std::nullopt;
        case OpKind::set_render_target: model.set_render_target({op.renderer, op.target}); return std::nullopt;
        case OpKind::draw: {
            auto& renderer = host.renderers.at(op.renderer);
            Image& surface = op.target < 0 ? renderer.framebuffer : renderer.targets.at(op.target);
            // Replaces the whole surface at its old size, so marks from earlier draws go away
            // instead of adding up.
            surface = drawn_image(surface.width, surface.height, op.marks);
            return std::nullopt;
        }
        case OpKind::set_api_type:
            host.renderers.at(op.renderer).api_type = op.vulkan ? kiv::KIV_API3D_VULKAN : kiv::KIV_API3D_SOFTWARE;
            return std::nullopt;
        case OpKind::set_texture_budget:
            switch (op.budget) {
                case Budget::unlimited: host.texture_budget.reset(); break;
                case Budget::none: host.texture_budget = 0; break;
                case Budget::one_more:
                    // The limit is fixed at this moment and does not move along. With 6 other
                    // textures and 1 of the scanner's it is 8: one creation passes, as 7 < 8, and
                    // the next fails, as 8 < 8 is false.
                    host.texture_budget = host.other_live_textures + model.scanner_textures() + 1;
                    break;
            }
            return std::nullopt;
        case OpKind::fail_thread_creations: host.thread_creation_failures = op.failures; return std::nullopt;
    }
    return std::nullopt;
}

CallSequence generate_sequence(std::uint64_t seed, std::size_t steps) {
    Rng rng(seed);
    CallSequence sequence{seed, random_world(rng), {}};
    // The world's textures stand in as the other live ones. Their number shifts where a one_more
    // limit lands, but not how many creations it lets through.
    ScannerModel model(host_model_of(sequence.world, sequence.world.textures.size()));
    // Applied before it is stored, so the next random_op sees its effects. No module runs here, so
    // a line that is due counts as seen at once, with the lower bound as its frame count.
    const auto add = [&](const Op& op) {
        apply_to_model(model, op);
        if (const auto& line = model.due_line()) model.line_seen(line->frames_low);
        sequence.ops.push_back(op);
    };
    while (sequence.ops.size() < steps) {
        Op op = random_op(rng, model);
        if (model.scan_in_flight() && depends_on_worker(model, op)) {
            if (goes_through_once_idle(model, op)) {
                op.wait = true;
            } else {
                // Ending the worker leaves the drawn call a single possible outcome. It touches
                // neither the binding nor the host, so the arguments already picked stay valid.
                Op stop;
                stop.kind = OpKind::stop_scan_thread;
                add(stop);
            }
        }
        add(op);
    }
    // An inserted stop can take the list one past the end: with 10 steps and 9 operations stored,
    // the stop and its call make 11. Cutting to 10 keeps the ones a longer run would begin with.
    sequence.ops.resize(steps);
    return sequence;
}

std::vector<ClosingOp> closing_ops(int bound_renderer) {
    const auto op = [](OpKind kind, int renderer = -1) {
        Op made;
        made.kind = kind;
        made.renderer = renderer;
        return made;
    };
    const auto failures = [&](unsigned count) {
        Op made = op(OpKind::fail_thread_creations);
        made.failures = count;
        return made;
    };
    // The budget is lifted first because the probe needs both a frame and a reference. Without
    // them it would be refused before trying to create a worker, and its false would prove
    // nothing.
    Op unlimited = op(OpKind::set_texture_budget);
    unlimited.budget = Budget::unlimited;
    // The order matters. The first release ends the worker and unbinds, so the probe can bind R0,
    // and clearing the render target makes it read R0's framebuffer. The probe's attempt uses up
    // the single failure; the 0 after it withdraws the failure if no attempt was made. The last
    // release is needed because the probe keeps its binding and textures although it fails.
    return {
        {unlimited, "closing"},
        {failures(0), "closing"},
        {op(OpKind::release_resources, bound_renderer), "closing: give the textures back"},
        {op(OpKind::set_render_target), "closing"},
        {failures(1), "closing"},
        // With no worker left this hand-over has to create one, and fails.
        {op(OpKind::scan_frame_async, 0), "closing: probe that no worker was left"},
        {failures(0), "closing"},
        {op(OpKind::release_resources, 0), "closing: give the textures back"},
    };
}

// Renderers and textures appear as R and T with their index, as in the world's description, so the
// two can be read together. The prefix "host:" sets changes to the host apart from calls on the
// scanner, as in "host: draw {3, 17} on R1.framebuffer".
std::string describe(const Op& op) {
    std::ostringstream out;
    const auto renderer = [&] { return op.renderer < 0 ? std::string("null") : "R" + std::to_string(op.renderer); };
    const auto texture = [&] { return op.texture < 0 ? std::string("null") : "T" + std::to_string(op.texture); };
    const auto fast = [&] { return op.fast_scan ? "fast" : "full"; };
    const auto marks = [&] {
        std::string text = "{";
        for (std::size_t i = 0; i < op.marks.size(); ++i) text += (i ? ", " : "") + std::to_string(op.marks[i]);
        return text + "}";
    };
    switch (op.kind) {
        case OpKind::initialize: out << "initialize()"; break;
        case OpKind::terminate: out << "terminate()"; break;
        case OpKind::start: out << "start()"; break;
        case OpKind::stop: out << "stop()"; break;
        case OpKind::release_resources: out << "release_resources(" << renderer() << ")"; break;
        case OpKind::scan_frame: out << "scan_frame(" << renderer() << ", " << fast() << ")"; break;
        case OpKind::scan_frame_async: out << "scan_frame_async(" << renderer() << ", " << fast() << ")"; break;
        case OpKind::stop_scan_thread: out << "stop_scan_thread()"; break;
        case OpKind::count_artifacts: out << "count_artifacts(" << texture() << ", " << fast() << ")"; break;
        case OpKind::start_async_scan: out << "start_async_scan(" << texture() << ", " << fast() << ")"; break;
        case OpKind::find_first_artifact: out << "find_first_artifact(" << texture() << ", " << fast() << ")"; break;
        case OpKind::reset: out << "reset()"; break;
        case OpKind::reset_stats: out << "reset_stats()"; break;
        case OpKind::reset_reference: out << "reset_reference()"; break;
        case OpKind::set_render_target:
            out << "set_render_target("
                << (op.renderer < 0 ? std::string("null") : renderer() + ".target" + std::to_string(op.target)) << ")";
            break;
        case OpKind::draw:
            out << "host: draw " << marks() << " on " << renderer()
                << (op.target < 0 ? std::string(".framebuffer") : ".target" + std::to_string(op.target));
            break;
        case OpKind::set_api_type:
            out << "host: " << renderer() << " API " << (op.vulkan ? "Vulkan" : "software");
            break;
        case OpKind::set_texture_budget:
            // The last case stays in words because its number depends on the textures alive when
            // the operation is applied.
            out << "host: texture budget "
                << (op.budget == Budget::unlimited ? "unlimited"
                    : op.budget == Budget::none    ? "0"
                                                   : "live + 1");
            break;
        case OpKind::fail_thread_creations: out << "host: fail next " << op.failures << " thread creations"; break;
    }
    if (op.wait) out << "  [retried until the worker is free]";
    return out.str();
}

std::string describe(const WorldPlan& world) {
    std::ostringstream out;
    for (std::size_t r = 0; r < world.renderers.size(); ++r) {
        const auto& renderer = world.renderers[r];
        out << "  R" << r << ": framebuffer " << renderer.framebuffer.width << "x" << renderer.framebuffer.height;
        for (std::size_t t = 0; t < renderer.targets.size(); ++t)
            out << ", target" << t << " " << renderer.targets[t].width << "x" << renderer.targets[t].height;
        out << (renderer.vulkan ? ", Vulkan" : ", software") << "\n";
    }
    for (std::size_t t = 0; t < world.textures.size(); ++t) {
        const auto& texture = world.textures[t];
        out << "  T" << t << ": ";
        switch (texture.kind) {
            case WorldPlan::TextureKind::with_pixmap:
                out << texture.size.width << "x" << texture.size.height << " marked {";
                break;
            case WorldPlan::TextureKind::without_pixmap:
                out << texture.size.width << "x" << texture.size.height << " without pixmap";
                break;
            case WorldPlan::TextureKind::empty: out << "empty (0x0, no pixmap)"; break;
        }
        // Closes the brace opened in the switch, so both places must test for the same kind; a
        // texture without marks shows as {}.
        if (texture.kind == WorldPlan::TextureKind::with_pixmap) {
            for (std::size_t i = 0; i < texture.marks.size(); ++i) out << (i ? ", " : "") << texture.marks[i];
            out << "}";
        }
        out << "\n";
    }
    return out.str();
}

}  // namespace kiv_model
