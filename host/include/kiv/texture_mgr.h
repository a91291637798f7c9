// SPDX-License-Identifier: MIT
// The process's one texture manager, shared by the host and its modules: making and
// releasing textures, and a budget a host can set to act out running out of texture memory.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kiv/kiv_export.h"
#include "kiv/kiv_types.h"
#include "kiv/texture.h"

namespace kiv {

class Renderer;
class Thread;

// Results of TextureMgr::release_texture.
inline constexpr int texture_released = 0;
inline constexpr int texture_null = -1;
inline constexpr int texture_unknown = -2;  // never created here, or already released

// Owns every texture of the process. One manager is shared by the host and
// all its modules; all operations are safe from any thread.
class KIV_API TextureMgr {
public:
    static TextureMgr* get();

    // An empty texture without a pixmap; a read-back sizes and fills it.
    Texture* create_texture();
    // A width × height texture. With `with_pixmap` it gets a zero-filled RGBA8
    // pixmap. Null for a format other than RGBA8, a side beyond
    // max_texture_dimension, or when the texture budget is used up.
    Texture* create_texture_2d(unsigned width, unsigned height, PIXEL_FORMAT format, bool with_pixmap);
    // Frees a texture this manager created. Releasing null, a texture it does
    // not know or one already released changes nothing and returns an error.
    int release_texture(Renderer* renderer, Texture* texture, Thread* thread);

    std::size_t live_texture_count() const;
    bool is_live(const Texture* texture) const;

    // How many textures may be alive at once; creation beyond it yields null,
    // as a host out of texture memory does.
    void set_texture_budget(std::size_t max_live_textures);
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    TextureMgr(const TextureMgr&) = delete;
    TextureMgr& operator=(const TextureMgr&) = delete;

private:
    TextureMgr() = default;
    Texture* adopt(std::unique_ptr<Texture> texture);

    mutable std::mutex mutex;
    std::unordered_map<const Texture*, std::unique_ptr<Texture>> textures;
    std::size_t budget = unlimited;
};

}  // namespace kiv
