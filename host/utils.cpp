#include "kiv/utils.h"

#include <chrono>
#include <thread>

namespace kiv::utils {

void thread_sleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kiv::utils
