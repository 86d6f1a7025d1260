// Decided here: open addressing with linear probing over a power-of-two table, keyed by a mix
// of the volume and the file number; nothing is ever removed, so no slot needs a tombstone.

#include "identity_set.h"

#include <cstdint>

namespace {

static_assert((IDENTITY_SLOTS & (IDENTITY_SLOTS - 1)) == 0, "a power of two, for the mask");

std::size_t first_slot(const file_identity& identity) {
    // splitmix64's finaliser: file numbers that differ in low bits land far apart.
    std::uint64_t h = identity.file ^ (identity.volume * 0x9e3779b97f4a7c15u);
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9u;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebu;
    h ^= h >> 31;
    return static_cast<std::size_t>(h & (IDENTITY_SLOTS - 1));
}

}  // namespace

void make_room(identity_set& set) {
    if (set.slots.empty()) set.slots.resize(IDENTITY_SLOTS);
}

bool holds(const identity_set& set, const file_identity& identity) {
    if (!identity.known || set.slots.empty()) return false;
    for (std::size_t i = first_slot(identity);; i = (i + 1) & (IDENTITY_SLOTS - 1)) {
        const identity_set::slot& s = set.slots[i];
        if (!s.used) return false;
        if (s.volume == identity.volume && s.file == identity.file) return true;
    }
}

bool add(identity_set& set, const file_identity& identity) {
    if (!identity.known) return true;
    make_room(set);
    for (std::size_t i = first_slot(identity);; i = (i + 1) & (IDENTITY_SLOTS - 1)) {
        identity_set::slot& s = set.slots[i];
        if (s.used && s.volume == identity.volume && s.file == identity.file) return true;
        if (s.used) continue;
        // At most half full, so that every probe meets an empty slot soon.
        if (set.count >= IDENTITY_SLOTS / 2) return false;
        s = {identity.volume, identity.file, true};
        ++set.count;
        return true;
    }
}
