#include "cli/cli.h"
#include "fileset.h"

void join_run() {
    fail(3, "joining is not built yet");
}
