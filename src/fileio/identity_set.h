// The identities of the files a run has looked at or written, for the guard to tell at once
// whether a file is one of them, however many there are: a table of fixed size, made once, that
// holds every member a set can have.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

// Room for every member of a set (the index, 999 parts and the sums file), at most half full.
constexpr std::size_t IDENTITY_SLOTS = 2048;

struct identity_set {
    struct slot {
        std::uint64_t volume = 0;
        std::uint64_t file = 0;
        bool used = false;
    };
    std::vector<slot> slots;  // IDENTITY_SLOTS of them once the first identity is added
    std::size_t count = 0;
};

// Makes the table now, so that no add has to while the run goes on.
void make_room(identity_set& set);

// True when a known identity is in the set. An unknown one (a device) is in no set.
bool holds(const identity_set& set, const file_identity& identity);

// Adds a known identity; false when the set is full (no set of files can fill it).
bool add(identity_set& set, const file_identity& identity);
