// Self-check of the hash map stand-in, for its own asserts and for tests: not part of the
// platform's interface, so it is neither exported nor declared in <cutils/hashmap.h>.
#pragma once

#include <cutils/hashmap.h>

// True when the map's table is sound: a power-of-two bucket count of at least the minimum, every
// entry in the bucket its stored hash selects, and as many entries in the chains as the map's
// size says. Walks the whole table.
bool hashmapIsConsistent(const Hashmap *map);
