// SPDX-License-Identifier: MIT
// Windows commits a page at its first write, with no call to do it ahead
// for anonymous memory: fresh pages are left as they are.

#include "kiv/fresh_pages.h"

namespace kiv {

void populate_fresh_pages(void*, std::size_t) {}

}  // namespace kiv
