// The input natives, the frame's key drain and pick, the key and pointer queries, and the sensor
// and gesture read-outs for scripts.
#include "content/bridge/pze_input.h"

#include <jni.h>

#include <atomic>
#include <cmath>

#include "content/bridge/pze_native.h"
#include "content/bridge/pze_neighbours.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

// These three index keyCode and keyPending on the instance, one slot for each kind of key event.
constexpr int kKeyDown = 0;
constexpr int kKeyUp = 1;
constexpr int kKeyTrigger = 2;
constexpr int kPrimaryButton = 1;
// The gesture types with a layout of their own: type 5 keeps four plain values and two running
// sums, type 4 keeps six plain values, and the others keep two.
constexpr int kGestureSums = 5;
constexpr int kGestureFull = 4;
constexpr float kFixedScale = 10000.0f;

template <typename T>
T load(T &field) {
    // atomic_ref gives atomic access to a field declared as a plain type. Relaxed order keeps a
    // single value whole but says nothing about the order in which other fields become visible.
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void store(T &field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
T take(T &field) {
    // Reading and clearing are one step, so an event posted at the same moment is either returned
    // now or left for the next call. The acquire half pairs with the release stores that publish
    // flags.
    return std::atomic_ref<T>(field).exchange(T{0}, std::memory_order_acq_rel);
}

bool validPointer(int pointer) { return pointer >= 0 && pointer < kPzePointers; }

// A Java value converted to an integer, divided by a view scale and converted again.
float scaled(float value, float scale) {
    // The value becomes an integer both before and after the division, so the stored float holds a
    // whole number: 100 at scale 2.5 gives 40.
    return static_cast<float>(PzeSaturateInt(static_cast<float>(PzeSaturateInt(value)) / scale));
}

int fixed(float value) { return PzeSaturateInt(value * kFixedScale); }

// There is one slot per kind, so the code stored last before the next drain is the one that the
// drain reads.
void keyEvent(jint handle, int kind, jint key) {
    PZE_INSTANCE *instance = PzeFindInstance(handle);
    if (instance == nullptr) return;
    store(instance->keyCode[kind], static_cast<int32_t>(key));
    // The flag is published after the code: the drain that takes the flag sees this code.
    std::atomic_ref<uint8_t>(instance->keyPending[kind]).store(1, std::memory_order_release);
}

// The member pointer selects which sensor record of the instance is filled, so one body serves all
// the three-axis natives. Each field is stored separately and there is no changed flag; readers
// take whatever values are there.
void sensor3(jint handle, PZESENSOR3 PZE_INSTANCE::*record, jint status, jfloat x, jfloat y,
             jfloat z) {
    PZE_INSTANCE *instance = PzeFindInstance(handle);
    if (instance == nullptr) return;
    PZESENSOR3 &r = instance->*record;
    store(r.status, static_cast<int32_t>(status));
    store(r.value[0], static_cast<float>(x));
    store(r.value[1], static_cast<float>(y));
    store(r.value[2], static_cast<float>(z));
}

void sensor1(jint handle, PZESENSOR1 PZE_INSTANCE::*record, jint status, jfloat value) {
    PZE_INSTANCE *instance = PzeFindInstance(handle);
    if (instance == nullptr) return;
    PZESENSOR1 &r = instance->*record;
    store(r.status, static_cast<int32_t>(status));
    store(r.value, static_cast<float>(value));
}

// Appends a key code to a queue when it fits 16 bits and the queue has room.
void enqueue(PZKEYQUEUE &queue, int32_t code) {
    // count is both the number of queued codes and the next free index, so it is checked at both
    // ends before it is used to write. A code that does not fit is dropped.
    if (code < 0 || code > 0xFFFF || queue.count < 0 || queue.count >= kPzKeyQueueSize) return;
    queue.codes[queue.count++] = static_cast<uint16_t>(code);
}

void setKeyState(CPlayer *player, int32_t code, uint8_t value) {
    // Codes outside 0 to 255 have no slot in the state table and are ignored here, though enqueue
    // can still accept them up to 0xFFFF.
    if (code >= 0 && code < 256) store(player->keyState[code], value);
}

// Writes the status first, then the three axes in fixed point, and returns how many ints it
// filled. The caller's array must have room for four.
int readSensor3(PZESENSOR3 &r, int *values) {
    values[0] = load(r.status);
    for (int i = 0; i < 3; ++i) values[1 + i] = fixed(load(r.value[i]));
    return 4;
}

int readSensor1(PZESENSOR1 &r, int *values) {
    values[0] = load(r.status);
    values[1] = fixed(load(r.value));
    return 2;
}

}  // namespace

int32_t PzeSaturateInt(float value) { return saturateToInt(value); }

void PzeHandOverPointers(PZE_INSTANCE *instance, CPlayer *player) {
    // The bits gathered since the last call replace the player's old ones. This has to run before
    // DLWindowProc, which ORs key bits into the same slots; the other way round, those bits would
    // be overwritten.
    for (int i = 0; i < kPzePointers; ++i)
        player->pointerEvents[i] = take(instance->pointerEvents[i]);
}

PZE_NATIVE(void, eventKeyDown)(JNIEnv *, jobject, jint h, jint key) { keyEvent(h, kKeyDown, key); }
PZE_NATIVE(void, eventKeyUp)(JNIEnv *, jobject, jint h, jint key) { keyEvent(h, kKeyUp, key); }
PZE_NATIVE(void, eventKeyTrigger)(JNIEnv *, jobject, jint h, jint key) {
    keyEvent(h, kKeyTrigger, key);
}

PZE_NATIVE(void, eventMouseDown)(JNIEnv *, jobject, jint h, jint pointer) {
    PZE_INSTANCE *instance = PzeFindInstance(h);
    if (instance == nullptr || !validPointer(pointer)) return;
    // Bits are ORed in rather than assigned, so a press, a move and a release between two
    // hand-overs all reach the player together.
    std::atomic_ref<int32_t>(instance->pointerEvents[pointer])
        .fetch_or(kPzePointerDown, std::memory_order_relaxed);
    if (instance->player != nullptr) setKeyState(instance->player, kPrimaryButton, 1);
    // This event carries no coordinates, so the flag asks the next move of the same pointer to
    // record its position as the press position.
    store(instance->downPending[pointer], uint8_t{1});
    // A new press restarts the two running sums of the type 5 gesture, so they measure movement
    // since the latest press.
    store(instance->gesture[kGestureSums].value[4], 0.0f);
    store(instance->gesture[kGestureSums].value[5], 0.0f);
}

PZE_NATIVE(void, eventMouseUp)(JNIEnv *, jobject, jint h, jint pointer) {
    PZE_INSTANCE *instance = PzeFindInstance(h);
    if (instance == nullptr || !validPointer(pointer)) return;
    std::atomic_ref<int32_t>(instance->pointerEvents[pointer])
        .fetch_or(kPzePointerUp, std::memory_order_relaxed);
    if (instance->player != nullptr) setKeyState(instance->player, kPrimaryButton, 0);
}

PZE_NATIVE(void, eventMouseMove)(JNIEnv *, jobject, jint h, jint x, jint y, jint pointer) {
    PZE_INSTANCE *instance = PzeFindInstance(h);
    if (instance == nullptr || !validPointer(pointer)) return;
    int sx = x;
    int sy = y;
    // Converts the coordinates in place from real to stage positions. Without a stage the raw ones
    // go on to the division by the view scale.
    if (instance->stage != nullptr) instance->stage->RealToVertualMousePosition(&sx, &sy);
    CPlayer *player = instance->player;
    if (player != nullptr) {
        // With a stage position of 540 and a scale of 1.5 the player gets 360. The player's
        // positions are therefore in unscaled content units.
        const int32_t px = PzeSaturateInt(static_cast<float>(sx) / load(instance->scaleX));
        const int32_t py = PzeSaturateInt(static_cast<float>(sy) / load(instance->scaleY));
        store(player->pointerPos[pointer].x, px);
        store(player->pointerPos[pointer].y, py);
        // The press flag is taken only when there is a player to receive the position; without one
        // it stays set for a later move.
        if (take(instance->downPending[pointer]) != 0) {
            store(player->pressPos[pointer].x, px);
            store(player->pressPos[pointer].y, py);
        }
    }
    std::atomic_ref<int32_t>(instance->pointerEvents[pointer])
        .fetch_or(kPzePointerMove, std::memory_order_relaxed);
}

PZE_NATIVE(void, exEventDeviceOrientationChange)
(JNIEnv *, jobject, jint h, jint status, jfloat x, jfloat y, jfloat z) {
    sensor3(h, &PZE_INSTANCE::deviceOrientation, status, x, y, z);
}
PZE_NATIVE(void, exEventScreenOrientationChange)(JNIEnv *, jobject, jint h, jint orientation) {
    PZE_INSTANCE *instance = PzeFindInstance(h);
    if (instance != nullptr) store(instance->screenOrientation, static_cast<int32_t>(orientation));
}
PZE_NATIVE(void, exEventAccelerometerChange)
(JNIEnv *, jobject, jint h, jint status, jfloat x, jfloat y, jfloat z) {
    sensor3(h, &PZE_INSTANCE::accelerometer, status, x, y, z);
}
PZE_NATIVE(void, exEventMagneticFieldChange)
(JNIEnv *, jobject, jint h, jint status, jfloat x, jfloat y, jfloat z) {
    sensor3(h, &PZE_INSTANCE::magneticField, status, x, y, z);
}
PZE_NATIVE(void, exEventLightChange)(JNIEnv *, jobject, jint h, jint status, jfloat value) {
    sensor1(h, &PZE_INSTANCE::light, status, value);
}
PZE_NATIVE(void, exEventProximityChange)(JNIEnv *, jobject, jint h, jint status, jfloat value) {
    sensor1(h, &PZE_INSTANCE::proximity, status, value);
}
PZE_NATIVE(void, exEventTemperatureChange)(JNIEnv *, jobject, jint h, jint status, jfloat value) {
    sensor1(h, &PZE_INSTANCE::temperature, status, value);
}

PZE_NATIVE(void, exEventWallpaperOffsetChange)
(JNIEnv *, jobject, jint h, jfloat a, jfloat b, jfloat c, jfloat d, jint e, jint f) {
    PZE_INSTANCE *instance = PzeFindInstance(h);
    if (instance == nullptr) return;
    PZEWALLPAPER &w = instance->wallpaper;
    const float offsets[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) store(w.offset[i], offsets[i]);
    store(w.step[0], static_cast<int32_t>(e));
    store(w.step[1], static_cast<int32_t>(f));
    // The release store comes after the offsets and steps, so a reader that takes the flag also
    // sees the values written before it.
    std::atomic_ref<uint8_t>(w.changed).store(1, std::memory_order_release);
}

PZE_NATIVE(void, exEventGesture)
(JNIEnv *, jobject, jint h, jint type, jfloat a, jfloat b, jfloat c, jfloat d, jfloat e, jfloat f) {
    PZE_INSTANCE *instance = PzeFindInstance(h);
    // The type comes from Java and is used directly as an array index, so it is checked against
    // the number of gesture records first.
    if (instance == nullptr || type < 0 || type >= kPzeGestureTypes) return;
    const float sx = load(instance->scaleX);
    const float sy = load(instance->scaleY);
    // The arguments are x and y in turn, so even positions are divided by the horizontal scale and
    // odd ones by the vertical scale.
    const float v[6] = {scaled(a, sx), scaled(b, sy), scaled(c, sx),
                        scaled(d, sy), scaled(e, sx), scaled(f, sy)};
    PZEGESTURE &g = instance->gesture[type];
    int stored = 2;
    if (type == kGestureFull) stored = 6;
    if (type == kGestureSums) stored = 4;
    for (int i = 0; i < stored; ++i) store(g.value[i], v[i]);
    if (type == kGestureSums) {
        for (int i = 4; i < 6; ++i) {
            std::atomic_ref<float> sum(g.value[i]);
            float old = sum.load(std::memory_order_relaxed);
            // A press can zero the sum at the same time. When that happens the exchange fails and
            // reloads `old`, and the addition is done again on the new value: 12 + 5 becomes 0 +
            // 5, not 17.
            while (!sum.compare_exchange_weak(old, old + v[i], std::memory_order_relaxed)) {
            }
        }
    }
    std::atomic_ref<uint8_t>(g.changed).store(1, std::memory_order_release);
}

// Moves the pending key events into the player's key table and queues, and reports them as bits on
// the given pointer. The window message arguments are not used.
int32_t CPlayer::DLWindowProc(void *, uint32_t, intptr_t, intptr_t, int pointer) {
    if (instance == nullptr) return 0;
    int32_t bits = 0;
    // The flag is cleared before the code is read. A key posted in between sets the flag again and
    // is picked up by the next call, so no posted flag is lost.
    if (take(instance->keyPending[kKeyDown]) != 0) {
        const int32_t code = load(instance->keyCode[kKeyDown]);
        bits |= kPzePointerKeyDown;
        setKeyState(this, code, 1);
        enqueue(keyDown, code);
    }
    // The release is handled after the press, so a key tapped between two calls ends up as not
    // held, while both queues still record it.
    if (take(instance->keyPending[kKeyUp]) != 0) {
        const int32_t code = load(instance->keyCode[kKeyUp]);
        bits |= kPzePointerKeyUp;
        setKeyState(this, code, 0);
        enqueue(keyUp, code);
    }
    // A trigger counts as a key press in the bits and the queue but leaves the key table alone, so
    // the key never reads as held.
    if (take(instance->keyPending[kKeyTrigger]) != 0) {
        bits |= kPzePointerKeyDown;
        enqueue(keyDown, load(instance->keyCode[kKeyTrigger]));
    }
    // An invalid pointer only loses the bits; the key table and queues above have been updated
    // already.
    if (validPointer(pointer)) pointerEvents[pointer] |= bits;
    return 0;
}

int32_t CPlayer::GetKeyStateCustom(int key) {
    if (key < 0 || key >= 256) return 0;
    // 0xFFFF8000 is -32768, a 16-bit value with only its top bit set and its sign extended. Both a
    // test for a negative value and a test of bit 15 therefore see a held key.
    return load(keyState[key]) != 0 ? static_cast<int32_t>(0xFFFF8000u) : 0;
}

int32_t CPlayer::GetKeyStateEx(int) { return 0; }
int32_t CPlayer::DirectInputInit() { return 0; }
void CPlayer::ReleaseDirectInput() {}

int32_t CPlayer::GetEvtState(int pointer) {
    if (!validPointer(pointer)) return 0;
    // Packs three things into one int: the down bit, 0x40 while the pointer is pressed, and the
    // pointer index from bit 16 up. Pointer 2, pressed without a new down event, gives 0x20040.
    return (pointerEvents[pointer] & kPzePointerDown) | (pressed[pointer] != 0 ? 0x40 : 0) |
           (pointer << 16);
}

void CheckCastPick(PZE_INSTANCE *instance) {
    if (instance == nullptr || instance->player == nullptr) return;
    CPlayer *player = instance->player;
    CStage *stage = instance->stage;
    for (int p = 0; p < kPzePointers; ++p) {
        // The pick is cleared for each pointer first, so an old track does not outlive its event.
        // The sector and viewport are not cleared, so they mean something only when the track is
        // not -1.
        player->pickedTrack[p] = -1;
        // Only a pointer with one of these three event bits is looked up on the stage. The bits
        // come from the player's copy, so the hand-over must have happened before this runs.
        if ((player->pointerEvents[p] & (0x8 | 0x10 | 0x20)) == 0 || stage == nullptr) continue;
        int track = -1;
        int sector = 0;
        int viewport = 0;
        stage->EXGetPickedModel(load(player->pointerPos[p].x), load(player->pointerPos[p].y),
                                &track, &sector, &viewport);
        player->pickedTrack[p] = track;
        player->pickedSector[p] = sector;
        player->pickedViewport[p] = viewport;
    }
}

// Reports pointer 0 and the button slot shared by all pointers. Each output may be null, and
// without an instance or a player the ones given are set to 0.
void GetMouseState(int16_t *button, int16_t *x, int16_t *y) {
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    CPlayer *player = instance != nullptr ? instance->player : nullptr;
    if (button != nullptr) *button = player != nullptr ? load(player->keyState[kPrimaryButton]) : 0;
    if (x != nullptr)
        *x = player != nullptr ? static_cast<int16_t>(load(player->pointerPos[0].x)) : 0;
    if (y != nullptr)
        *y = player != nullptr ? static_cast<int16_t>(load(player->pointerPos[0].y)) : 0;
}

// A false answer means the id is not one of the built-in ones, or there is no instance, and
// `result` is then untouched. True means the id was handled, even if nothing was written.
bool pzeEmbeddedIntArray(PZE_INSTANCE *instance, int id, int count, int *out, int *result) {
    if (instance == nullptr) return false;
    // Seven is the longest record: the changed byte, four values and two more. It starts at zero,
    // so the changed entry reads 0 when the flag was not taken.
    int values[7] = {};
    int n = 0;
    // A read with no room for the changed byte leaves it set, so the change is not lost; it is
    // taken before the values, so a change posted during the read shows again on the next one.
    const bool room = out != nullptr && count > 0;
    switch (id) {
        case kEmbeddedDeviceOrientation:
            n = readSensor3(instance->deviceOrientation, values);
            break;
        case kEmbeddedAccelerometer:
            n = readSensor3(instance->accelerometer, values);
            break;
        case kEmbeddedMagneticField:
            n = readSensor3(instance->magneticField, values);
            break;
        case kEmbeddedLight:
            n = readSensor1(instance->light, values);
            break;
        case kEmbeddedProximity:
            n = readSensor1(instance->proximity, values);
            break;
        case kEmbeddedTemperature:
            n = readSensor1(instance->temperature, values);
            break;
        case kEmbeddedWallpaperOffset: {
            PZEWALLPAPER &w = instance->wallpaper;
            if (room) values[0] = take(w.changed);
            // The offsets are fractions and go out in fixed point, 0.25 as 2500, while the two
            // steps are already integers and are copied as they are.
            for (int i = 0; i < 4; ++i) values[1 + i] = fixed(load(w.offset[i]));
            values[5] = load(w.step[0]);
            values[6] = load(w.step[1]);
            n = 7;
            break;
        }
        default: {
            // Gesture ids follow one another from the first one, so the difference is the record
            // index. This also refuses ids below the range, which give a negative type.
            const int type = id - kEmbeddedGestureFirst;
            if (type < 0 || type >= kPzeGestureTypes) return false;
            PZEGESTURE &g = instance->gesture[type];
            if (room) values[0] = take(g.changed);
            if (type == kGestureFull || type == kGestureSums) {
                // The first four values are already whole numbers and are passed as such; the last
                // two are multiplied by 10000. A script has to divide only entries 5 and 6.
                for (int i = 0; i < 4; ++i) values[1 + i] = PzeSaturateInt(load(g.value[i]));
                values[5] = fixed(load(g.value[4]));
                values[6] = fixed(load(g.value[5]));
                n = 7;
            } else {
                values[1] = PzeSaturateInt(load(g.value[0]));
                values[2] = PzeSaturateInt(load(g.value[1]));
                n = 3;
            }
        }
    }
    // The shorter of the request and the record wins: a count of 3 on the seven wallpaper values
    // gives the first three, and 10 on the light sensor gives its two.
    const int written = !room ? 0 : (count < n ? count : n);
    for (int i = 0; i < written; ++i) out[i] = values[i];
    *result = written;
    return true;
}
