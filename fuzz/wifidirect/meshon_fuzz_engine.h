// A quiet engine context for the fuzz targets: the registry with two applications, replies to
// applications swallowed by the bridge's tap, the engine's own log lines dropped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace meshon_fuzz {

void setUpEngine();                     // once per process
void resetApplications();               // back to the two applications, before each input
bool isEngineEndingType(uint8_t type);  // requests that would end the engine for later inputs

}  // namespace meshon_fuzz
