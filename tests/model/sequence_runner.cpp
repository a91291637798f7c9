// SPDX-License-Identifier: MIT
// Playing a call sequence on the loaded module and on the model step by step, in a world made
// the way a host makes one, and reporting the first step where the two differ.
#include "sequence_runner.h"

#include <chrono>
#include <memory>
#include <sstream>

#include "kiv/renderer.h"
#include "kiv/texture_mgr.h"
#include "kiv/thread_failures.h"
#include "scanner_host.h"
#include "wait_until.h"

namespace kiv_model {

// Plays a call sequence on a real scanner and on ScannerModel and stops at the first step where
// they disagree. run_sequence creates one Runner, whose World supplies the renderers, targets and
// textures that the calls refer to by index. A step makes the real call first, then applies the
// same operation to the model, then checks the log, and only then compares the two observations.
// That order matters because the log check can wait for a scan to end and can narrow the model's
// frame count. When the requested prefix passes, closing operations go through the same step so
// that cleanup is compared too.
void Coverage::add(const Coverage& other) {
    for (std::size_t i = 0; i < calls.size(); ++i) calls[i] += other.calls[i];
    hand_overs += other.hand_overs;
    artifact_lines += other.artifact_lines;
    waits_for_worker += other.waits_for_worker;
    workers_ended_mid_scan += other.workers_ended_mid_scan;
    steps += other.steps;
}

namespace {

// Upper bound for both waits in a step: the retried call and the expected log line. A wait ends as
// soon as its condition holds, so only a failing run spends the full time.
constexpr std::chrono::seconds worker_timeout{30};

// The renderers, render targets and textures of a sequence, made the way a
// host makes them.
class World {
public:
    // Plan order fixes the indices: renderer, target and texture number i of the plan become
    // element i here, which is how operations name them.
    explicit World(const WorldPlan& plan) {
        for (const WorldPlan::RendererPlan& renderer_plan : plan.renderers) {
            auto renderer = kiv_test::make_renderer(renderer_plan.framebuffer.width, renderer_plan.framebuffer.height);
            if (renderer_plan.vulkan) renderer->set_api_type(kiv::KIV_API3D_VULKAN);
            std::vector<kiv::GpuRenderTarget*> targets;
            for (const WorldPlan::Size size : renderer_plan.targets) {
                kiv::GpuRenderTarget* target = renderer->create_render_target(size.width, size.height);
                // Each target gets a frame without marks at once, so a sequence can select it
                // before any draw operation has touched it.
                kiv_test::draw_frame(*renderer, {}, target);
                targets.push_back(target);
            }
            renderers_.push_back(std::move(renderer));
            targets_.push_back(std::move(targets));
        }
        kiv::TextureMgr& textures = *kiv::TextureMgr::get();
        for (const WorldPlan::TexturePlan& texture_plan : plan.textures) {
            kiv::Texture* texture = nullptr;
            switch (texture_plan.kind) {
                case WorldPlan::TextureKind::with_pixmap: {
                    texture = textures.create_texture_2d(texture_plan.size.width, texture_plan.size.height,
                                                         kiv::PIXEL_FORMAT_RGBA8, true);
                    auto pixels = texture->pixels();
                    // The whole pixmap gets the background colour first, so the marks are the only
                    // pixels that stand out. Marks are flat row-major indices below width ×
                    // height: in a texture 8 wide, index 19 is x 3, y 2.
                    std::fill(pixels.begin(), pixels.end(), kiv_test::background);
                    for (const std::uint32_t index : texture_plan.marks) pixels[index] = kiv_test::marked;
                    break;
                }
                case WorldPlan::TextureKind::without_pixmap:
                    texture = textures.create_texture_2d(texture_plan.size.width, texture_plan.size.height,
                                                         kiv::PIXEL_FORMAT_RGBA8, false);
                    break;
                // This kind is given neither a size nor a pixmap, unlike the case above, which has
                // a size but no pixmap.
                case WorldPlan::TextureKind::empty: texture = textures.create_texture(); break;
            }
            textures_.push_back(texture);
        }
    }

    // The textures belong to the shared manager and would stay live in it after the run, so they
    // are released by hand. The scanner must be gone by then, which the member order in Runner
    // ensures.
    ~World() {
        for (kiv::Texture* texture : textures_) kiv::TextureMgr::get()->release_texture(nullptr, texture, nullptr);
    }

    // A negative index stands for a null argument, so sequences can pass null on purpose. An index
    // past the end throws from at() instead of reading out of range.
    kiv::Renderer* renderer(int index) const { return index < 0 ? nullptr : renderers_.at(index).get(); }
    // Targets are numbered per renderer, so both indices are needed; a negative value in either
    // one gives null.
    kiv::GpuRenderTarget* target(int renderer, int index) const {
        return renderer < 0 || index < 0 ? nullptr : targets_.at(renderer).at(index);
    }
    kiv::Texture* texture(int index) const { return index < 0 ? nullptr : textures_.at(index); }
    std::size_t renderer_count() const { return renderers_.size(); }

    // The destructor releases the textures, so a copy would release the same ones a second time.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

private:
    std::vector<std::unique_ptr<kiv::Renderer>> renderers_;
    std::vector<std::vector<kiv::GpuRenderTarget*>> targets_;
    std::vector<kiv::Texture*> textures_;
};

// Whatever a sequence did to the host's budget and thread creation is undone
// when the run ends, however it ends.
struct HostSettingsRestorer {
    ~HostSettingsRestorer() {
        kiv::TextureMgr::get()->set_texture_budget(kiv::TextureMgr::unlimited);
        kiv::platform::fail_next_thread_creations(0);
    }
};

// Holds everything one run needs and keeps the scanner and the model in step. Members are built in
// declaration order and destroyed in reverse, and several of them depend on that.
class Runner {
public:
    explicit Runner(const CallSequence& sequence)
        : world_(sequence.world),
          baseline_(kiv::TextureMgr::get()->live_texture_count()),
          model_(host_model_of(sequence.world, baseline_)) {}

    // The body runs before any member is destroyed, so the scanner and the renderer it is bound to
    // both still exist here.
    ~Runner() {
        // After a mismatch the textures may still be held; give them back so
        // later runs start from a clean manager.
        scanner_->release_resources(world_.renderer(model_.bound_renderer()));
    }

    // An empty text when the scanner and the model agree after the call.
    std::string step(const Op& op) {
        ++coverage_.calls[static_cast<std::size_t>(op.kind)];
        ++coverage_.steps;
        // Retrying only makes sense while a scan is in flight; otherwise the call is made once and
        // its refusal, if any, is compared like any other result.
        const bool wait = op.wait && model_.scan_in_flight();
        // Read before the model is advanced, because applying the operation may clear the
        // in-flight state.
        const bool ends_worker_mid_scan = model_.scan_in_flight() && ends_worker(op);
        std::optional<int> actual;
        if (wait) {
            ++coverage_.waits_for_worker;
            // The call itself is the probe: it is repeated until it returns 1, and `actual` keeps
            // the last result. The model sees the operation only once, so this relies on refused
            // attempts changing nothing. On a timeout the step returns before the model is
            // advanced, and the run ends there.
            if (!kiv_test::wait_until([&] { return (actual = call(op)) == 1; }, worker_timeout))
                return "the call was never accepted once the worker was free; last result " + std::to_string(*actual);
        } else {
            actual = call(op);
        }
        const std::optional<int> expected = apply_to_model(model_, op);
        // An operation without a result leaves `actual` empty, which never equals 1, so only
        // accepted calls count as hand-overs.
        if ((op.kind == OpKind::scan_frame_async || op.kind == OpKind::start_async_scan) && actual == 1)
            ++coverage_.hand_overs;
        // The kind of call alone does not prove that the worker ended, so the model is asked again
        // after the operation.
        if (ends_worker_mid_scan && !model_.worker_exists()) ++coverage_.workers_ended_mid_scan;

        // Must follow apply_to_model, which sets the line that is due, and precede both
        // observations, so that a scan that found an artifact has logged its line before the
        // getters are read.
        std::string failure = check_log();
        const Observation want = model_.observe(expected);
        const Observation got = observe(actual);
        if (want != got) failure += kiv_model::describe_differences(want, got);
        return failure;
    }

    int bound_renderer() const { return model_.bound_renderer(); }
    // Counts what is live beyond the world's own textures: with a baseline of 6 and 8 live
    // textures the scanner holds 2. This holds because no operation creates or releases a world
    // texture during the run.
    std::size_t scanner_textures_live() const { return kiv::TextureMgr::get()->live_texture_count() - baseline_; }
    const Coverage& coverage() const { return coverage_; }

private:
    // Lists the calls that can end the worker. Such a call may also leave it running, so step
    // combines this with the model's state before and after.
    static bool ends_worker(const Op& op) {
        switch (op.kind) {
            case OpKind::terminate:
            case OpKind::stop:
            case OpKind::stop_scan_thread:
            case OpKind::release_resources: return true;
            default: return false;
        }
    }

    // Translates indices into pointers and makes the one matching call. A bool result becomes 0 or
    // 1, a count stays as it is, and an operation that returns nothing gives an empty optional,
    // the same convention Observation uses.
    std::optional<int> call(const Op& op) {
        kiv::ArtifactScannerInterface& scanner = *scanner_;
        kiv::Renderer* renderer = world_.renderer(op.renderer);
        kiv::Texture* texture = world_.texture(op.texture);
        switch (op.kind) {
            case OpKind::initialize: return scanner.initialize();
            case OpKind::terminate: return scanner.terminate();
            case OpKind::start: return scanner.start();
            case OpKind::stop: return scanner.stop();
            case OpKind::release_resources: return scanner.release_resources(renderer);
            case OpKind::scan_frame: return scanner.scan_frame(renderer, op.fast_scan);
            case OpKind::scan_frame_async: return scanner.scan_frame_async(renderer, op.fast_scan);
            case OpKind::stop_scan_thread: return scanner.stop_scan_thread();
            case OpKind::count_artifacts: return scanner.count_artifacts(texture, op.fast_scan);
            case OpKind::start_async_scan: return scanner.start_async_scan(texture, op.fast_scan);
            case OpKind::find_first_artifact: return scanner.find_first_artifact(texture, op.fast_scan);
            case OpKind::reset: scanner.reset(); return std::nullopt;
            case OpKind::reset_stats: scanner.reset_stats(); return std::nullopt;
            case OpKind::reset_reference: scanner.reset_reference(); return std::nullopt;
            case OpKind::set_render_target:
                scanner.set_render_target(world_.target(op.renderer, op.target));
                return std::nullopt;
            case OpKind::draw:
                // The renderer is dereferenced here and for set_api_type, so these two operations
                // must name a real renderer, never -1. The target may be null.
                kiv_test::draw_frame(*renderer, op.marks, world_.target(op.renderer, op.target));
                return std::nullopt;
            case OpKind::set_api_type:
                renderer->set_api_type(op.vulkan ? kiv::KIV_API3D_VULKAN : kiv::KIV_API3D_SOFTWARE);
                return std::nullopt;
            case OpKind::set_texture_budget: {
                kiv::TextureMgr& textures = *kiv::TextureMgr::get();
                switch (op.budget) {
                    case Budget::unlimited: textures.set_texture_budget(kiv::TextureMgr::unlimited); break;
                    case Budget::none: textures.set_texture_budget(0); break;
                    // The limit is computed from the live count at this moment, including what the
                    // scanner holds: 5 live textures give a budget of 6.
                    case Budget::one_more: textures.set_texture_budget(textures.live_texture_count() + 1); break;
                }
                return std::nullopt;
            }
            case OpKind::fail_thread_creations:
                kiv::platform::fail_next_thread_creations(op.failures);
                return std::nullopt;
        }
        return std::nullopt;
    }

    Observation observe(std::optional<int> result) const {
        const kiv_test::Results results = kiv_test::results_of(*scanner_);
        // The values are matched to the fields of Observation by position. Several neighbours are
        // plain ints, so a swapped pair would still compile and show up only as false mismatches.
        Observation observation{result,
                                results.num,
                                results.max,
                                results.total,
                                results.x,
                                results.y,
                                scanner_->is_initialized(),
                                scanner_->is_started(),
                                scanner_textures_live(),
                                {},
                                kiv::platform::pending_thread_creation_failures()};
        for (std::size_t r = 0; r < world_.renderer_count(); ++r) {
            const kiv::Renderer& renderer = *world_.renderer(static_cast<int>(r));
            // The three counters are compared position by position, so their order here has to
            // match the one the model uses for its read-backs.
            observation.read_backs.push_back({renderer.read_back_count(kiv::ReadBackPath::framebuffer),
                                              renderer.read_back_count(kiv::ReadBackPath::render_target),
                                              renderer.read_back_count(kiv::ReadBackPath::render_target_v2)});
        }
        return observation;
    }

    // A scan that found an artifact is waited for through its line; any
    // other line, or a missing one, is a mismatch.
    std::string check_log() {
        const std::optional<DueLine> due = model_.due_line();
        // The outcome of the wait is not needed: after a timeout there are no fresh lines, and the
        // count check below reports that.
        if (due) kiv_test::wait_until([&] { return log_.lines().size() > lines_checked_; }, worker_timeout);
        // One snapshot serves both the fresh lines and the new position, so a line logged
        // meanwhile is left for the next check instead of being skipped.
        const std::vector<std::string> lines = log_.lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(lines_checked_), lines.end());
        lines_checked_ = lines.size();

        std::ostringstream out;
        // Reads `due`, so it may be called only when a line is expected.
        const auto expected_text = [&] {
            std::ostringstream text;
            text << kiv_test::artifact_line(due->x, due->y, due->total, due->frames_low);
            if (due->frames_high != due->frames_low) text << "  (or frames up to " << due->frames_high << ")";
            return text.str();
        };
        if (fresh.size() != (due ? 1u : 0u)) {
            out << "  log: expected " << (due ? expected_text() : std::string("no line")) << ", got " << fresh.size()
                << " lines:\n";
            for (const std::string& line : fresh) out << "    " << line << "\n";
            return out.str();
        }
        if (!due) return {};
        // Tries each frame count the model allows. With a range of 4 to 5 the line may show
        // either; the one that matches goes to line_seen, so later expectations start from the
        // known count.
        for (int frames = due->frames_low; frames <= due->frames_high; ++frames) {
            if (fresh[0] == kiv_test::artifact_line(due->x, due->y, due->total, frames)) {
                model_.line_seen(frames);
                ++coverage_.artifact_lines;
                return {};
            }
        }
        out << "  log: expected " << expected_text() << "\n        actual " << fresh[0] << "\n";
        return out.str();
    }

    // Declared first, so it is destroyed last: the budget and thread failures are reset after the
    // scanner and the world are gone, even if building a later member throws.
    HostSettingsRestorer restorer_;
    World world_;
    kiv_test::LogCapture log_;
    // Taken after world_ is built and before scanner_ exists, so it covers the world's textures
    // and none of the scanner's. It must stay above model_, which is constructed from it.
    std::size_t baseline_;
    ScannerModel model_;
    std::size_t lines_checked_ = 0;
    Coverage coverage_;
    kiv_test::ScannerHandle scanner_;  // last: it ends its worker before the world goes
};

}  // namespace

// `prefix` must not exceed the number of operations in the sequence. Zero is valid and runs only
// the closing operations.
RunOutcome run_sequence(const CallSequence& sequence, std::size_t prefix) {
    Runner runner(sequence);
    RunOutcome outcome;
    const auto fail = [&](std::size_t index, const Op& op, const std::string& message) {
        outcome.passed = false;
        outcome.failed_step = index;
        outcome.message = "step " + std::to_string(index) + " " + describe(op) + ":\n" + message;
    };
    for (std::size_t i = 0; i < prefix && outcome.passed; ++i) {
        const std::string failure = runner.step(sequence.ops[i]);
        if (!failure.empty()) fail(i, sequence.ops[i], failure);
    }
    if (outcome.passed) {
        // The bound renderer is read from the model once, after the prefix, because the sequence
        // decides which renderer the closing calls have to release.
        const std::vector<ClosingOp> closing = closing_ops(runner.bound_renderer());
        for (std::size_t k = 0; k < closing.size() && outcome.passed; ++k) {
            const Op& op = closing[k].op;
            // The step compares the scanner's texture count with the model's, which would still
            // pass if both kept the same leftovers. The check after it therefore demands zero
            // outright.
            std::string failure = runner.step(op);
            // Once the bound renderer is released none of the scanner's
            // textures may be left with the host.
            if (failure.empty() && op.kind == OpKind::release_resources && runner.scanner_textures_live() != 0)
                failure = "  textures of the scanner left with the host\n";
            // Closing operations are numbered on from the prefix: after 300 calls, a failure in
            // the second one is reported as step 301.
            if (!failure.empty()) fail(prefix + k, op, std::string("(") + closing[k].purpose + ")\n" + failure);
        }
    }
    // Copied on failure as well, and it includes the closing operations, so the step count can
    // exceed `prefix`.
    outcome.coverage = runner.coverage();
    return outcome;
}

}  // namespace kiv_model
