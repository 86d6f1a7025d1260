// Systems without a kernel copy between two open files: every byte goes through memory.

#include <cstdint>
#include <cstdio>

#include "platform.h"

kernel_copied kernel_copy(std::FILE*, std::FILE*, std::int64_t, bool) {
    return kernel_copied{};
}
