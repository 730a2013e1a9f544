// The command word of a MIDI or movie track's event element, as the timeline hands it to
// MidiControll and AviControll: four independent steps in its top bits, taken in this order:
// open or close, transport, loop, seek.
#pragma once

#include <cstdint>

namespace pzevent {

constexpr uint32_t kOpen = 0x10000000u;  // open, or close with kClose
constexpr uint32_t kClose = 0x08000000u;
constexpr uint32_t kTransport = 0x20000000u;  // the step named by kTransportMask
constexpr uint32_t kTransportMask = 0x06000000u;
constexpr uint32_t kTransportPlay = 0x00000000u;
constexpr uint32_t kTransportStop = 0x02000000u;
constexpr uint32_t kTransportPause = 0x04000000u;
constexpr uint32_t kLoop = 0x40000000u;  // on unless kLoopOff
constexpr uint32_t kLoopOff = 0x01000000u;
constexpr uint32_t kSeek = 0x80000000u;       // to the value word
constexpr uint32_t kSeekFrame = 0x00800000u;  // a movie seek to a frame rather than milliseconds

}  // namespace pzevent
