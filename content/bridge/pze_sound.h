// Sounds and MIDI through the Java side. Every sound cast and every sound track gets its own Java
// sound object when a project starts (an embedded sound is first written to a temporary RIFF/WAVE
// file for Java to open); the player's sound operations (CPlayer::SoundControll, SetSoundParam,
// the MIDI operations, ...) drive those objects through the instance's CPZAndrFunc. This header
// holds the free functions of that layer; the CPlayer members are declared with the player.
//
// All of it runs on the thread of the instance's update call and takes no locks. A Java handle is
// a global reference owned by the record that holds it; 0 (null) means none.
#pragma once

#include <cstdint>

#include <jni.h>

#include "content/base/cast_records.h"
#include "content/base/pze_instance.h"

// The wave format image at the head of a sound cast's buffer (little-endian, 18 bytes); cbSize
// extra format bytes follow it.
struct tWAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} __attribute__((packed));
static_assert(sizeof(tWAVEFORMATEX) == kWaveFormatSize);

constexpr uint16_t kWaveFormatPcm = 1;
// Data of this format tag is written to the temporary file as it stands, with no RIFF header.
constexpr uint16_t kWaveFormatRaw = 0x674F;

// One sound's Java object and the object state last applied to it. It keeps no pointer into the
// cast's format record, which is freed once every sound of the project was made.
struct SOUNDINSTANCE {
    uint32_t length;  // sample bytes the sound was made from
    jobject sound;    // the Java sound, null when Java could not open it
    SOUNDOBJECT applied;
};

// The volume (0.0 to 1.0) of an attenuation in hundredths of a decibel: 1.0 at 0 and above, down
// to 0.0 at about -9697 and below.
float SoundDBtoVolume(int db);

// When path + ".ogg" opens for reading, appends ".ogg" to `path` (a buffer of kPzPathSize bytes)
// and returns it; else null with `path` unchanged (also when the suffix would not fit).
char *CheckOggFile(char *path);

// Writes `length` sample bytes under the format `format` (its cbSize extra bytes following it) to
// a new temporary file whose name goes to `path` (kPzTempNameSize bytes): a RIFF/WAVE file, or the
// bytes alone for kWaveFormatRaw. 1 on success; 0 when no name, no file or no memory could be had
// (a partly written file is removed).
int CreateTempWaveFile(const tWAVEFORMATEX *format, const void *data, uint32_t length, char *path);

// Opens `path` as a Java sound started on demand; the handle, null when Java refused it.
jobject CreateSoundInstance(PZE_INSTANCE *instance, const char *path);

// Moves the Java sound of sound cast `cast` to the sound pool; the new handle, null when the cast
// or its sound does not exist.
jobject SoundCastChangeToSoundPool(PZE_INSTANCE *instance, int cast);
// For a cast track (type 4), moves the sound of the cast its cast list names first, giving that
// result; for a sound track (type 11 or 12) moves the track's own sound and gives null; anything
// else gives null.
jobject SoundTrackChangeToSoundPool(PZE_INSTANCE *instance, int score, int track);
