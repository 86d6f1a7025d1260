// Decided here, where the rules leave room: the streams are opened on copies of a standard
// descriptor and closed again at once, not kept: the run is the only thread, and opens nothing
// else between this look and its own opens, so what was free then is free for them. Each is a
// stream, not only a descriptor, so that the memory a stream takes is known to be there too.

#include "reserve_streams.h"

#include "cli/failures.h"
#include "platform/platform.h"

void reserve_streams(std::initializer_list<const char*> names) {
    int wanted = static_cast<int>(names.size());
    int available = streams_available(wanted);
    if (available < wanted) cannot_open(names.begin()[available]);
}
