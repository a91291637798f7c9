// SPDX-License-Identifier: MIT
// The texture manager: every texture owned in one map under a lock, made within the budget,
// and freed outside the lock once released.
#include "kiv/texture_mgr.h"

namespace kiv {

// Owns the live textures of the whole process, keyed by their address, and limits how many may
// exist at once. New textures enter through adopt and leave through release_texture, with one
// mutex guarding both the map and the budget.
TextureMgr* TextureMgr::get() {
    static TextureMgr instance;
    return &instance;
}

Texture* TextureMgr::adopt(std::unique_ptr<Texture> texture) {
    std::lock_guard lock(mutex);
    if (textures.size() >= budget) return nullptr;
    Texture* raw = texture.get();
    textures.emplace(raw, std::move(texture));
    return raw;
}

Texture* TextureMgr::create_texture() { return adopt(std::make_unique<Texture>()); }

Texture* TextureMgr::create_texture_2d(unsigned width, unsigned height, PIXEL_FORMAT format,
                                       bool with_pixmap) {
    if (format != PIXEL_FORMAT_RGBA8 || width > max_texture_dimension || height > max_texture_dimension)
        return nullptr;
    {
        // An early check that avoids allocating pixels when the budget is already used up. The
        // lock is dropped during the allocation, so adopt checks again in case another thread took
        // the last place.
        std::lock_guard lock(mutex);
        if (textures.size() >= budget) return nullptr;
    }
    return adopt(std::make_unique<Texture>(width, height, with_pixmap));
}

int TextureMgr::release_texture(Renderer* /*renderer*/, Texture* texture, Thread* /*thread*/) {
    if (texture == nullptr) return texture_null;
    std::unique_ptr<Texture> doomed;
    {
        std::lock_guard lock(mutex);
        const auto found = textures.find(texture);
        // The pointer is only looked up, not dereferenced, so releasing a texture twice returns
        // texture_unknown the second time.
        if (found == textures.end()) return texture_unknown;
        doomed = std::move(found->second);
        textures.erase(found);
    }
    return texture_released;  // `doomed` frees the texture outside the lock
}

std::size_t TextureMgr::live_texture_count() const {
    std::lock_guard lock(mutex);
    return textures.size();
}

bool TextureMgr::is_live(const Texture* texture) const {
    std::lock_guard lock(mutex);
    return textures.contains(texture);
}

void TextureMgr::set_texture_budget(std::size_t max_live_textures) {
    std::lock_guard lock(mutex);
    // Lowering the budget frees nothing; it only refuses new textures until enough are released.
    budget = max_live_textures;
}

}  // namespace kiv
