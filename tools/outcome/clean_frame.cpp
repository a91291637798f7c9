// SPDX-License-Identifier: MIT
// The clean frame's fingerprint and checks, as JSON and read back from it, and the devices of
// one kind compared.

#include "outcome/clean_frame.h"

#include <limits>
#include <map>

#include "common/sha256.h"
#include "scene/gpu_scene.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// Names and paths from reports: as long as a report may carry anywhere.
constexpr std::size_t most_text_bytes = 4096;

// Turns clean-frame checks and golden frames into JSON and back, words failed checks for people,
// and compares digests between devices of one kind. The writers give null for optional text that
// is empty and for comparisons that were not made, and the readers turn those nulls back. Each
// reader fills a local result through Fields objects that share one error string: the first
// failure stops every later read, and the caller's object is assigned only if the string is still
// empty. That string must therefore be empty on entry.
Json optional_text(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json position_json(const std::optional<PixelPosition>& position) {
    if (!position) return nullptr;
    return {{"x", position->x}, {"y", position->y}};
}

// Checked reads of one object: each names the field that breaks the rules.
class Fields {
public:
    // Keeps references to the JSON and the error string, so both must outlive this object. A value
    // that is not an object fails here, which makes each later read return without touching it.
    Fields(const Json& json, std::string where, std::string& error) : json_(json), where_(std::move(where)), error_(error) {
        if (!json_.is_object()) fail("", "not an object");
    }

    bool ok() const { return error_.empty(); }

    bool fail(const std::string& key, const std::string& what) {
        // Only the first failure is kept, since later ones would hide the cause. With where_
        // "clean_frame.golden" and key "host" a missing field reads "clean_frame.golden.host:
        // missing"; with an empty key the dot is left out, as in "clean_frame: not an object".
        if (error_.empty()) error_ = where_ + (key.empty() || where_.empty() ? "" : ".") + key + ": " + what;
        return false;
    }

    // The base of the other reads: null means that an error is already recorded, here or earlier,
    // so callers just return. A key holding JSON null is present and comes back as a value. The
    // pointer leads into the document and lasts no longer than it.
    const Json* member(const char* key) {
        if (!ok()) return nullptr;
        const auto found = json_.find(key);
        if (found == json_.end()) {
            fail(key, "missing");
            return nullptr;
        }
        return &*found;
    }

    // A string of at most most_text_bytes; `nullable` reads null as "".
    void text(const char* key, std::string& into, bool nullable = false) {
        const Json* value = member(key);
        if (value == nullptr) return;
        if (nullable && value->is_null()) {
            into.clear();
        } else if (!value->is_string()) {
            fail(key, nullable ? "not a string or null" : "not a string");
        } else if (value->get_ref<const std::string&>().size() > most_text_bytes) {
            fail(key, "longer than " + std::to_string(most_text_bytes) + " bytes");
        } else {
            into = value->get<std::string>();
        }
    }

    // Checks the form of the digest only; nothing is hashed here. On failure `into` keeps its old
    // value, as in the other reads.
    void digest(const char* key, std::string& into, bool nullable) {
        const Json* value = member(key);
        if (value == nullptr) return;
        if (nullable && value->is_null()) {
            into.clear();
        } else if (!value->is_string() || !is_sha256_hex(value->get<std::string>())) {
            fail(key, "not 64 lower-case hex digits" + std::string(nullable ? " or null" : ""));
        } else {
            into = value->get<std::string>();
        }
    }

    void flag(const char* key, bool& into) {
        const Json* value = member(key);
        if (value == nullptr) return;
        if (!value->is_boolean()) {
            fail(key, "not true or false");
            return;
        }
        into = value->get<bool>();
    }

    // A whole number from `low` to `high`, whatever its JSON spelling.
    template <typename T>
    void whole(const char* key, T& into, std::uint64_t low, std::uint64_t high) {
        const Json* value = member(key);
        if (value == nullptr) return;
        // The type is tested first, so a negative or fractional number is refused before get()
        // could convert it. The caller's `high` has to fit T, because the cast below does not
        // check.
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() < low || value->get<std::uint64_t>() > high) {
            fail(key, "not a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return;
        }
        into = static_cast<T>(value->get<std::uint64_t>());
    }

    // An object or null: the object, nullptr for null or a failure.
    const Json* object_or_null(const char* key) {
        // A missing key is still a failure here; only an explicit null stands for "no object".
        // Both return nullptr, and the error string tells them apart.
        const Json* value = member(key);
        if (value == nullptr || value->is_null()) return nullptr;
        if (!value->is_object()) {
            fail(key, "not an object or null");
            return nullptr;
        }
        return value;
    }

    // The path for a Fields object one level down: "clean_frame.golden" and "first" give
    // "clean_frame.golden.first".
    std::string where(const char* key) const { return where_ + (where_.empty() ? "" : ".") + key; }

private:
    const Json& json_;
    std::string where_;
    std::string& error_;
};

bool read_kind(const Json& json, const std::string& where, CleanFrameKind& kind, std::string& error) {
    Fields fields(json, where, error);
    fields.text("api", kind.api);
    fields.text("name", kind.name);
    fields.text("version", kind.version, true);
    fields.text("driver", kind.driver, true);
    // Sizes from 1 to 16384 keep the pixel count at or below the 16384 * 16384 that
    // read_clean_frame allows for differing pixels.
    fields.whole("width", kind.width, 1, 16384);
    fields.whole("height", kind.height, 1, 16384);
    fields.flag("render_target", kind.render_target);
    fields.text("scene", kind.scene);
    return fields.ok();
}

std::optional<PixelPosition> read_position(Fields& parent, const char* key, std::string& error) {
    const Json* value = parent.object_or_null(key);
    if (value == nullptr) return std::nullopt;
    // The coordinates are int, so this bound keeps the cast in whole() from changing a value.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    Fields fields(*value, parent.where(key), error);
    PixelPosition position;
    fields.whole("x", position.x, 0, most);
    fields.whole("y", position.y, 0, most);
    // After a bad coordinate this still returns a position, with -1 where nothing was read; the
    // caller must look at the error before using it.
    return position;
}

}  // namespace

// The layer count is part of the text, so frames drawn with another default carry another scene:
// 12 layers give "shader stress scene, 12 layers".
std::string scene_identity(const std::string& renderer) {
    if (renderer == "opengl" || renderer == "vulkan")
        return "shader stress scene, " + std::to_string(GpuScene::default_layers) + " layers";
    return "drawn stress scene";
}

CleanFrameKind clean_frame_kind(const kiv::DeviceInfo& device, const std::string& renderer, unsigned width,
                                unsigned height, bool render_target) {
    // Filled by position, so the order must follow the members of CleanFrameKind; swapped
    // neighbours of the same type, such as width and height, would still compile.
    return {device.api, device.name, device.version, device.driver, width, height, render_target,
            scene_identity(renderer)};
}

std::string kind_text(const CleanFrameKind& kind) {
    std::string text = kind.api + " \"" + kind.name + "\"";
    if (!kind.version.empty()) text += ", version \"" + kind.version + "\"";
    if (!kind.driver.empty()) text += ", driver \"" + kind.driver + "\"";
    return text + ", " + std::to_string(kind.width) + "x" + std::to_string(kind.height) +
           (kind.render_target ? " render target, " : " framebuffer, ") + kind.scene;
}

std::string peer_text(const PeerComparison& peers) {
    std::string text = "its clean frame differs from " + std::to_string(peers.differing) + " of " +
                       std::to_string(peers.devices) + " devices of its kind";
    // The device count includes this device: the odd one out of three reads "differs from 2 of 3
    // devices". Without a majority the text adds that no side can be taken as right.
    if (!peers.majority) text += ", and no clean frame is held by a majority of them";
    return text;
}

bool CleanFrameCheck::failed() const {
    // A comparison that was not made is no failure. problem() tests the same three conditions, so
    // a change here belongs there too, or a failed check would have no text.
    return never_agreed() || (golden && !golden->agrees) || (peers && !peers->agrees);
}

std::string CleanFrameCheck::problem() const {
    std::vector<std::string> parts;
    if (never_agreed())
        parts.push_back("the clean frame's read-backs never agreed in " + std::to_string(disagreeing_takes) +
                        " takes (up to " + std::to_string(disagreeing_pixels) + " pixels apart)");
    if (golden && !golden->agrees) {
        std::string text = "its clean frame differs from the golden run's (" + golden->host;
        // The count is given only when pixels were compared; a difference known from the digests
        // alone names just the host.
        if (golden->compared_pixels) text += ", " + std::to_string(golden->differing_pixels) + " pixels";
        parts.push_back(text + ")");
    }
    if (peers && !peers->agrees) parts.push_back(peer_text(*peers));
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

Json kind_json(const CleanFrameKind& kind) {
    return {{"api", kind.api},
            {"name", kind.name},
            {"version", optional_text(kind.version)},
            {"driver", optional_text(kind.driver)},
            {"width", kind.width},
            {"height", kind.height},
            {"render_target", kind.render_target},
            {"scene", kind.scene}};
}

Json clean_frame_json(const CleanFrameCheck& check) {
    Json golden = nullptr;
    // A count that was never taken is written as null, not 0, which would read as a comparison
    // that found no differing pixel.
    if (check.golden)
        golden = {{"report", check.golden->report},
                  {"host", check.golden->host},
                  {"sha256", check.golden->sha256},
                  {"agrees", check.golden->agrees},
                  {"differing_pixels", check.golden->compared_pixels ? Json(check.golden->differing_pixels) : Json(nullptr)},
                  {"first", position_json(check.golden->first)}};
    Json peers = nullptr;
    if (check.peers)
        peers = {{"devices", check.peers->devices},
                 {"differing", check.peers->differing},
                 {"majority", check.peers->majority},
                 {"agrees", check.peers->agrees}};
    return {{"sha256", optional_text(check.sha256)},
            {"kind", kind_json(check.kind)},
            {"file", optional_text(check.file)},
            {"takes", check.takes},
            {"disagreeing_takes", check.disagreeing_takes},
            {"disagreeing_pixels", check.disagreeing_pixels},
            {"fresh_surfaces", check.fresh_surfaces},
            {"golden", std::move(golden)},
            {"peers", std::move(peers)}};
}

bool read_clean_frame(const Json& json, CleanFrameCheck& check, std::string& error) {
    CleanFrameCheck read;
    Fields fields(json, "clean_frame", error);
    fields.digest("sha256", read.sha256, true);
    // A missing kind is reported by member(); a null one goes on to read_kind, which refuses it as
    // not an object.
    if (const Json* kind = fields.member("kind"); kind != nullptr) read_kind(*kind, "clean_frame.kind", read.kind, error);
    fields.text("file", read.file, true);
    fields.whole("takes", read.takes, 0, clean_frame_takes);
    fields.whole("disagreeing_takes", read.disagreeing_takes, 0, clean_frame_takes);
    fields.whole("disagreeing_pixels", read.disagreeing_pixels, 0, std::uint64_t{16384} * 16384);
    fields.whole("fresh_surfaces", read.fresh_surfaces, 0, std::numeric_limits<std::uint64_t>::max());
    if (const Json* golden = fields.object_or_null("golden"); golden != nullptr) {
        Fields inside(*golden, "clean_frame.golden", error);
        GoldenComparison& comparison = read.golden.emplace();
        inside.text("report", comparison.report);
        inside.text("host", comparison.host);
        inside.digest("sha256", comparison.sha256, false);
        inside.flag("agrees", comparison.agrees);
        // Read through member() because null is valid here: it leaves compared_pixels false, while
        // a number sets it and is then range-checked.
        if (const Json* pixels = inside.member("differing_pixels"); pixels != nullptr && !pixels->is_null()) {
            comparison.compared_pixels = true;
            inside.whole("differing_pixels", comparison.differing_pixels, 0, std::uint64_t{16384} * 16384);
        }
        comparison.first = read_position(inside, "first", error);
    }
    if (const Json* peers = fields.object_or_null("peers"); peers != nullptr) {
        Fields inside(*peers, "clean_frame.peers", error);
        PeerComparison& comparison = read.peers.emplace();
        constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
        // At least 2, as compare_with_peers makes no comparison for a device alone in its kind.
        inside.whole("devices", comparison.devices, 2, most);
        inside.whole("differing", comparison.differing, 0, most);
        inside.flag("majority", comparison.majority);
        inside.flag("agrees", comparison.agrees);
    }
    // The nested readers wrote to this same string, so one test covers them all; on failure
    // `check` is left as it was.
    if (!error.empty()) return false;
    check = std::move(read);
    return true;
}

Json golden_frame_json(const GoldenFrame& golden) {
    return {{"kind", kind_json(golden.kind)},
            {"sha256", golden.sha256},
            {"picture", golden.picture},
            {"report", golden.report},
            {"host", golden.host}};
}

bool read_golden_frame(const Json& json, GoldenFrame& golden, std::string& error) {
    GoldenFrame read;
    Fields fields(json, "golden", error);
    if (const Json* kind = fields.member("kind"); kind != nullptr) read_kind(*kind, "golden.kind", read.kind, error);
    // Unlike a check's digest, this one may not be null: a golden frame without it has nothing to
    // compare against.
    fields.digest("sha256", read.sha256, false);
    fields.text("picture", read.picture);
    fields.text("report", read.report);
    fields.text("host", read.host);
    if (!error.empty()) return false;
    golden = std::move(read);
    return true;
}

// The result lines up with `checks` by index. An entry stays empty for a null check, one without a
// digest, or a device alone in its kind.
std::vector<std::optional<PeerComparison>> compare_with_peers(const std::vector<const CleanFrameCheck*>& checks) {
    std::vector<std::optional<PeerComparison>> compared(checks.size());
    // The groups by kind, each with its members' indices.
    std::vector<std::pair<CleanFrameKind, std::vector<std::size_t>>> groups;
    for (std::size_t index = 0; index < checks.size(); ++index) {
        if (checks[index] == nullptr || checks[index]->sha256.empty()) continue;
        auto group = groups.begin();
        while (group != groups.end() && !(group->first == checks[index]->kind)) ++group;
        // Takes the iterator insert() returns, as the old one may be invalid once the vector
        // grows.
        if (group == groups.end()) group = groups.insert(groups.end(), {checks[index]->kind, {}});
        group->second.push_back(index);
    }
    for (const auto& [kind, members] : groups) {
        if (members.size() < 2) continue;
        std::map<std::string, std::uint32_t> holders;
        for (const std::size_t index : members) ++holders[checks[index]->sha256];
        const auto size = static_cast<std::uint32_t>(members.size());
        // A majority is more than half: with two that disagree, or three
        // that all differ, nobody can say which is right, so none passes.
        std::string majority;
        // At most one digest can pass: three of five holders do (6 > 5), while two of four do not
        // (4 > 4 is false).
        for (const auto& [sha256, count] : holders)
            if (2 * count > size) majority = sha256;
        for (const std::size_t index : members) {
            // For digests A, A, B the A devices get differing 1 and agree, and the B device gets
            // differing 2 and does not. Without a majority the string stays empty and matches no
            // member, since checks without a digest were left out above, so every device in the
            // group fails.
            const std::uint32_t same = holders[checks[index]->sha256];
            compared[index] =
                PeerComparison{size, size - same, !majority.empty(), checks[index]->sha256 == majority};
        }
    }
    return compared;
}

}  // namespace artifact_scan
