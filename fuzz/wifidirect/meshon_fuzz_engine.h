// A quiet engine context for the fuzz targets: the registry with two applications, replies to
// applications swallowed by the bridge's tap, the engine's own log lines dropped, and contents
// whose files lie in a scratch directory of the process. Every peer the engine can answer is on
// loopback: the broadcast address is 127.255.255.255, the neighbour list holds 127.0.0.2 for both
// applications, and the targets choose senders in 127.0.0.0/8.
#pragma once

#include <cstddef>
#include <cstdint>

namespace meshon_fuzz {

void setUpEngine();                     // once per process
void resetApplications();               // back to the two applications, before each input
bool isEngineEndingType(uint8_t type);  // requests that would end the engine for later inputs

// The scratch directory's file of the given index ("<scratch>/f<index>").
const char *scratchFile(unsigned index);
// Drops every content and adds a send record (file f0, three segments) and a receive record
// (file f1; streaming when asked) of the first application, both covering chunk 0. The session's
// peer becomes 127.0.0.2.
void resetContents(bool streaming);
// Points an add-content request's path field at a scratch file.
void confinePath(uint8_t *message, size_t size);
uint32_t loopbackSender(uint8_t selector);  // 127.0.0.1, .2 or .3 in network order

}  // namespace meshon_fuzz
