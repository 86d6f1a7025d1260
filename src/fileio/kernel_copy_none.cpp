// Systems without a kernel copy between two open files: every byte goes through memory.

#include <cstdint>
#include <cstdio>

#include "platform.h"

std::int64_t kernel_copy(std::FILE*, std::FILE*, std::int64_t) {
    return 0;
}
