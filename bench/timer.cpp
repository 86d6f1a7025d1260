// Times one run of a command for bench/run: starts it without a shell, waits for it, and prints
// "cpu wall user system" in seconds (cpu = user + system, from the kernel's accounting of the
// child, at microsecond resolution). Linux and other POSIX systems.
//
//   timer [-o FILE] COMMAND ARGUMENT...
//
// With -o the command's standard output goes to FILE, opened and emptied by the child before the
// command starts, so that the truncation a shell's '>' does is charged to the command, as a
// program that empties its own output is charged for it. Nothing else runs between the start
// and the end of the clock: no shell starts, and no start-up has to be subtracted.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    int first = 1;
    const char* output = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
        output = argv[2];
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: timer [-o FILE] COMMAND ARGUMENT...\n");
        return 2;
    }
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        std::perror("timer: fork");
        return 2;
    }
    if (child == 0) {
        if (output != nullptr) {
            int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
        }
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("timer: wait4");
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "timer: %s ended with status %d\n", argv[first],
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return 1;
    }
    double user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    double system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                  static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    std::printf("%.6f %.6f %.6f %.6f %ld\n", user + system, wall, user, system, usage.ru_maxrss);
    return 0;
}
