// Keys, touch pointers, sensors, wallpaper offsets and gestures from Java. The natives only record
// values in the instance; the frame moves pointer and key input into the player, and scripts read
// the sensor and gesture values through the embedded-value interface.
//
// Natives and the update thread share the instance's input fields through relaxed atomic accesses
// on the plain fields: a value written during a frame is seen by that frame or the next, and a
// value taken by the frame is taken with one exchange, so an event posted in between is never lost.
#pragma once

#include <cstdint>

#include "content/base/pze_instance.h"

class CPlayer;

// Embedded int-array ids answered from the instance without Java.
constexpr int kEmbeddedDeviceOrientation = 0x5800006;
constexpr int kEmbeddedAccelerometer = 0x5800007;
constexpr int kEmbeddedLight = 0x5800009;
constexpr int kEmbeddedMagneticField = 0x580000A;
constexpr int kEmbeddedProximity = 0x580000C;
constexpr int kEmbeddedTemperature = 0x580000D;
constexpr int kEmbeddedWallpaperOffset = 0x58000FE;
constexpr int kEmbeddedGestureFirst = 0x5800101;  // + gesture type 0 to 8

// Pointer event bits.
constexpr int32_t kPzePointerDown = 0x8;
constexpr int32_t kPzePointerUp = 0x40;
constexpr int32_t kPzePointerMove = 0x200;
constexpr int32_t kPzePointerKeyDown = 0x400;
constexpr int32_t kPzePointerKeyUp = 0x800;

// The frame driver's and the scripts' entries keep default visibility: the shipped library's
// export list hides them, and a test of the library reaches them.
#define PZE_INPUT_ENTRY __attribute__((visibility("default")))

// The picked cast of every pointer that went down or moved this frame.
PZE_INPUT_ENTRY void CheckCastPick(PZE_INSTANCE *instance);

// A float converted toward zero to int32, saturating; NaN gives 0.
int32_t PzeSaturateInt(float value);

// Moves the pending pointer event words of the instance into its player and clears them.
PZE_INPUT_ENTRY void PzeHandOverPointers(PZE_INSTANCE *instance, CPlayer *player);

// The built-in sensor and gesture arrays: true when `id` is one of them, with the values written
// (at most `count`) and their number in *result.
PZE_INPUT_ENTRY bool pzeEmbeddedIntArray(PZE_INSTANCE *instance, int id, int count, int *out,
                                         int *result);

// The primary button state and the current instance's pointer 0 position, in 16 bits each; null
// outputs are skipped.
PZE_INPUT_ENTRY void GetMouseState(int16_t *button, int16_t *x, int16_t *y);
