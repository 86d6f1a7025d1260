// The tool's own SHA-256 over a file, read as a run reads it (in chunks of COPY_CHUNK_SIZE), with
// the line sha256sum would print: bench/sha256 times it against sha256sum on the same bytes.

#include <cstdio>
#include <vector>

#include "fileio/copy_bytes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sha256_file FILE\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> buffer(COPY_CHUNK_SIZE);
    sha256_state state;
    sha256_start(state);
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        sha256_add(state, buffer.data(), got);
    if (std::ferror(file)) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%s  %s\n", sha256_hex(sha256_finish(state)).data(), argv[1]);
    return 0;
}
