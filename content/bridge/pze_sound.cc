// The player's sounds and its MIDI sound over the Java sound calls (see pze_sound.h). A project
// start gives every sound cast and every sound track a SOUNDOBJECT with a SOUNDINSTANCE holding
// its own Java sound, so that two tracks of one cast play independently; after that the casts'
// format records are no longer needed and are freed. The MIDI sound is the instance's one Java
// sound in PZE_INSTANCE::midiSound.
#include "content/bridge/pze_sound.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "content/base/pz_andr_func.h"
#include "content/base/pz_port.h"
#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"

// A macro and not a function, so that __LINE__ names the step that failed. Callers return its
// value as their own error result.
#define SOUND_ERROR(code) ErrorOut((code), __LINE__, __FILE__)

namespace {

constexpr int kTrackCast = 4;
constexpr int kTrackSound3D = 11;
constexpr int kTrackSoundEx = 12;
constexpr char kOggSuffix[] = ".ogg";

// Event word of a sound track: acts only with this bit, by the two transport bits below it.
constexpr int32_t kWaveEventOn = 0x1000000;
constexpr int32_t kWaveEventMask = 0x600000;
constexpr int32_t kWaveEventStop = 0x200000;
constexpr int32_t kWaveEventPauseOnly = 0x400000;

// The numbers 0, 1, 2 and 8 mean the same in SoundOp and MidiOp; 5, 6 and 7 exist for MIDI alone,
// so SoundControll answers 0 to them.
enum SoundOp : int { kOpPlay = 0, kOpPause = 1, kOpStop = 2, kOpPauseOnly = 8 };
enum MidiOp : int {
    kMidiPlay = 0,
    kMidiPause = 1,
    kMidiStop = 2,
    kMidiLoopOn = 5,
    kMidiLoopOff = 6,
    kMidiClose = 7,
    kMidiPauseOnly = 8,
};

// The common guard of the sound functions: one null test covers both a missing instance and an
// instance without Java calls. Code that passes it may use instance without another test.
CPZAndrFunc *javaOf(PZE_INSTANCE *instance) {
    return instance != nullptr ? instance->callbacks : nullptr;
}

// Null stands for three cases alike: no object, no instance record, or a record whose Java sound
// was not created.
jobject handleOf(const SOUNDOBJECT *object) {
    return object != nullptr && object->instance != nullptr ? object->instance->sound : nullptr;
}

// Writes the lowest byte first whatever the byte order of the processor: 0x12345678 with 4 bytes
// gives 78 56 34 12.
void putLE(uint8_t *out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A zeroed sound object with its zeroed instance record, or null when memory ran out.
SOUNDOBJECT *newSoundObject(uint32_t length) {
    auto *object = new (std::nothrow) SOUNDOBJECT{};
    if (object == nullptr) return nullptr;
    object->instance = new (std::nothrow) SOUNDINSTANCE{};
    // The object is useless without its record, so it is given back and the caller has just one
    // null to test for.
    if (object->instance == nullptr) {
        delete object;
        return nullptr;
    }
    object->instance->length = length;
    return object;
}

// The format stands at the start of the cast's buffer. Once SoundCastInit has freed the buffers
// this gives null, and CreateTempWaveFile then refuses the cast.
const tWAVEFORMATEX *formatOf(const SOUNDDATA *sound) {
    return sound->buffer != nullptr ? reinterpret_cast<const tWAVEFORMATEX *>(sound->buffer)
                                    : nullptr;
}

uint32_t lengthOf(const SOUNDDATA *sound) {
    // A negative size would turn into a huge unsigned length, so it counts as 0.
    return sound->dataSize > 0 ? static_cast<uint32_t>(sound->dataSize) : 0;
}

// The Java sound of an embedded sound: a temporary file of its own; null when none was written.
jobject embeddedSound(PZE_INSTANCE *instance, const SOUNDDATA *sound, bool *written) {
    // Each call makes a new file, so a cast and its tracks do not share one. The written flag
    // separates a failed file from a null Java sound: SoundCastInit treats the first as an error
    // for a cast and does not test for the second.
    char path[kPzTempNameSize] = {};
    *written = CreateTempWaveFile(formatOf(sound), sound->samples, lengthOf(sound), path) != 0;
    return *written ? CreateSoundInstance(instance, path) : nullptr;
}

SOUNDDATA *soundCast(CPlayer *player, int cast) {
    // The index comes from scripts and tracks, so it is checked against the table here. The entry
    // itself can still be null, and callers test the result for that too.
    if (cast < 0 || cast >= player->casts2.soundCount || player->casts2.sounds == nullptr)
        return nullptr;
    return player->casts2.sounds[cast];
}

// Resolves a score and track number to a record, with null for a missing table or a number outside
// it, so callers need a single test.
TRACK *trackAt(CPlayer *player, int score, int track) {
    if (player->scores == nullptr || score < 0 || score >= player->scoreCount) return nullptr;
    SCORE &s = player->scores[score];
    if (s.tracks == nullptr || track < 0 || track >= s.trackCount) return nullptr;
    return &s.tracks[track];
}

bool isSoundTrack(const TRACK *t) { return t->type == kTrackSound3D || t->type == kTrackSoundEx; }

}  // namespace

// Turns a level of 0 or below into a factor from 0 to 1. For -1000 the quotient is -0.32, the sum
// 0.713 and the result about 0.287. From -309 upwards the formula exceeds 1 and is cut to 1; at
// -10000 it gives about -0.001 and is cut to 0. The test for 0 and above also prevents a division
// by zero.
float SoundDBtoVolume(int db) {
    if (db >= 0) return 1.0f;
    // 1.033 as the single-precision constant the mapping was tuned with.
    constexpr float kOffset = std::bit_cast<float>(0x3F843958u);
    const float v = 1.0f - (320.0f / static_cast<float>(db) + kOffset);
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

char *CheckOggFile(char *path) {
    if (path == nullptr) return nullptr;
    const size_t length = strnlen(path, kPzPathSize);
    // sizeof kOggSuffix is 5, the four characters and the closing zero, so a path that passes
    // still has room for its end mark. A path without an end mark inside kPzPathSize fails this
    // test as well.
    if (length + sizeof kOggSuffix > static_cast<size_t>(kPzPathSize)) return nullptr;
    // The longer name is tried in a separate buffer, so path is unchanged when no such file opens.
    // The suffix is added and replaces nothing: "song.wav" looks for "song.wav.ogg".
    char candidate[kPzPathSize];
    memcpy(candidate, path, length);
    memcpy(candidate + length, kOggSuffix, sizeof kOggSuffix);
    PZFILE *f = PZfopen(candidate, "rb");
    if (f == nullptr) return nullptr;
    PZfclose(f);
    memcpy(path + length, kOggSuffix, sizeof kOggSuffix);
    return path;
}

int CreateTempWaveFile(const tWAVEFORMATEX *format, const void *data, uint32_t length, char *path) {
    // No data is accepted with length 0, which gives a file holding just a header, or an empty
    // file for a raw format.
    if (format == nullptr || (data == nullptr && length > 0)) return 0;
    if (GetTempFileName(nullptr, nullptr, 0, path) == 0) return 0;
    // Raw data is a complete file image already and is written without a header.
    const bool raw = format->wFormatTag == kWaveFormatRaw;
    const bool pcm = format->wFormatTag == kWaveFormatPcm;
    const uint32_t fmtLength = pcm ? 16u : uint32_t{format->cbSize} + kWaveFormatSize;
    // The RIFF size leaves out the first 8 bytes of the file. 1000 bytes of PCM give a 44-byte
    // header, a file of 1044 bytes and a RIFF size of 1000 + 16 + 20 = 1036. The sum is made in 64
    // bits so that a length near the 32-bit limit is refused and does not wrap around.
    const uint64_t riffSize = uint64_t{length} + fmtLength + 20;
    if (riffSize > UINT32_MAX) return 0;
    // The header: RIFF and fmt chunks and the data chunk's head (28 + fmt length bytes).
    const size_t headerSize = raw ? 0 : 28 + size_t{fmtLength};
    uint8_t *header = nullptr;
    if (!raw) {
        header = static_cast<uint8_t *>(malloc(headerSize));
        if (header == nullptr) return 0;
        memcpy(header, "RIFF", 4);
        putLE(header + 4, static_cast<uint32_t>(riffSize), 4);
        memcpy(header + 8, "WAVEfmt ", 8);
        putLE(header + 16, fmtLength, 4);
        // The fmt chunk's body is the format image itself (already little-endian): its first 16
        // bytes for PCM, else the whole 18 bytes and the cbSize extra bytes.
        uint8_t *f = header + 20;
        memcpy(f, format, fmtLength);
        memcpy(f + fmtLength, "data", 4);
        putLE(f + fmtLength + 4, length, 4);
    }
    FILE *out = fopen(path, "wb");
    if (out == nullptr) {
        free(header);
        return 0;
    }
    // A null header means raw data, so the step counts as done. After a failed write the next one
    // is skipped through ok.
    bool ok = header == nullptr || fwrite(header, 1, headerSize, out) == headerSize;
    ok = ok && (length == 0 || fwrite(data, 1, length, out) == length);
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered data may be written out only now.
    ok = fclose(out) == 0 && ok;
    free(header);
    // A partial file must not stay behind, since the caller learns of the failure and will not
    // open it.
    if (!ok) remove(path);
    return ok ? 1 : 0;
}

// The common way to open a Java sound for casts and tracks, used for both external paths and
// temporary files. The MIDI sound is opened in MIDIOpen instead, without the start type set here.
jobject CreateSoundInstance(PZE_INSTANCE *instance, const char *path) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr) return nullptr;
    jobject sound = java->SoundOpen(path);
    java->SoundSetStartType(sound, 1);
    return sound;
}

jobject SoundCastChangeToSoundPool(PZE_INSTANCE *instance, int cast) {
    if (instance == nullptr || instance->player == nullptr || javaOf(instance) == nullptr)
        return nullptr;
    CPlayer *player = instance->player;
    if (!player->CastCheck(cast, kCastSound)) return nullptr;
    SOUNDOBJECT *object = player->casts2.sounds[cast]->soundObject;
    jobject sound = handleOf(object);
    if (sound == nullptr) return nullptr;
    // The returned sound takes the old one's place in the instance record, so later control calls
    // reach the new one. A jobject fetched earlier must not be kept across this call.
    object->instance->sound = instance->callbacks->SoundChangeToSoundPool(sound);
    return object->instance->sound;
}

jobject SoundTrackChangeToSoundPool(PZE_INSTANCE *instance, int score, int track) {
    if (instance == nullptr || instance->player == nullptr || javaOf(instance) == nullptr)
        return nullptr;
    TRACK *t = trackAt(instance->player, score, track);
    if (t == nullptr) return nullptr;
    if (t->type == kTrackCast) {
        // A cast track has no sound of its own to change. The number in its first element names
        // the sound cast, and further elements are not looked at.
        const auto *list = static_cast<const ETCELEMENT *>(t->elements);
        if (t->elementKind != kElementEtc || list == nullptr || t->elementCount <= 0)
            return nullptr;
        return SoundCastChangeToSoundPool(instance, list[0].number);
    }
    if (isSoundTrack(t)) {
        // The replacement goes into the track's own record and is not passed back; the cast and
        // other tracks playing it keep their sounds.
        if (jobject sound = handleOf(t->sound))
            t->sound->instance->sound = instance->callbacks->SoundChangeToSoundPool(sound);
    }
    return nullptr;
}

// ---- Project start and release ----

int32_t CPlayer::SoundCastInit() {
    CPZAndrFunc *java = javaOf(instance);
    // Without Java calls nothing is created and no buffer is freed.
    if (java == nullptr) return 1;
    const int count = casts2.sounds != nullptr ? casts2.soundCount : 0;
    // Gives every track of `type` playing cast `c` its own sound; an embedded sound whose file
    // cannot be written leaves the track without a Java sound.
    auto tracksOf = [&](int c, SOUNDDATA *cast, int32_t type, bool preferOgg) -> int32_t {
        for (int s = 0; scores != nullptr && s < scoreCount; ++s) {
            for (int k = 0; scores[s].tracks != nullptr && k < scores[s].trackCount; ++k) {
                TRACK &t = scores[s].tracks[k];
                // A track that already has a sound is passed over, so its object is not lost by
                // being overwritten.
                if (t.type != type || t.castIndex != c || t.sound != nullptr) continue;
                t.sound = newSoundObject(lengthOf(cast));
                if (t.sound == nullptr) return SOUND_ERROR(ERR_NOENOUGHMEMORY);
                if (cast->external != 0) {
                    // Changes the path in the cast itself, so later tracks of the same cast open
                    // the companion file too.
                    if (preferOgg) CheckOggFile(cast->path);
                    t.sound->instance->sound = CreateSoundInstance(instance, cast->path);
                } else {
                    bool written = false;
                    t.sound->instance->sound = embeddedSound(instance, cast, &written);
                }
            }
        }
        return ERR_OK;
    };
    for (int c = 0; c < count; ++c) {
        SOUNDDATA *cast = casts2.sounds[c];
        // A cast that already has its sound object is left as it is, and its kTrackSoundEx tracks
        // are not visited in this pass either.
        if (cast == nullptr || cast->soundObject != nullptr) continue;
        cast->soundObject = newSoundObject(lengthOf(cast));
        if (cast->soundObject == nullptr) return SOUND_ERROR(ERR_NOENOUGHMEMORY);
        if (cast->external != 0) {
            // A companion ".ogg" file is preferred, and the cast's path keeps the suffix for
            // the tracks that play it.
            CheckOggFile(cast->path);
            cast->soundObject->instance->sound = CreateSoundInstance(instance, cast->path);
        } else {
            bool written = false;
            cast->soundObject->instance->sound = embeddedSound(instance, cast, &written);
            // A cast whose file cannot be written stops the project start, unlike a track in the
            // same state. Objects made before this point stay attached to their casts and tracks.
            if (!written) return SOUND_ERROR(ERR_OBJECT);
        }
        // Runs after the cast's path has received any ".ogg" suffix, which is why these tracks
        // need no search of their own.
        if (int32_t r = tracksOf(c, cast, kTrackSoundEx, false); r != ERR_OK) return r;
    }
    // A pass of its own over all casts, including those skipped above because they already had a
    // sound object.
    for (int c = 0; c < count; ++c) {
        SOUNDDATA *cast = casts2.sounds[c];
        if (cast == nullptr) continue;
        if (int32_t r = tracksOf(c, cast, kTrackSound3D, true); r != ERR_OK) return r;
    }
    for (int c = 0; c < count; ++c) {
        SOUNDDATA *cast = casts2.sounds[c];
        if (cast == nullptr) continue;
        // Has to wait until both track passes are over, because embeddedSound reads the format and
        // samples of a cast again for every track. samples is cleared together with the buffer so
        // that it cannot be used afterwards.
        free(cast->buffer);
        cast->buffer = nullptr;
        cast->samples = nullptr;
    }
    // A sound track's tag-48 link block has been copied into its render record; its own sound
    // takes its place, so the block goes now.
    for (int s = 0; scores != nullptr && s < scoreCount; ++s) {
        for (int k = 0; scores[s].tracks != nullptr && k < scores[s].trackCount; ++k) {
            TRACK &t = scores[s].tracks[k];
            if (!isSoundTrack(&t)) continue;
            free(t.soundObject);
            t.soundObject = nullptr;
        }
    }
    return ERR_OK;
}

// Closes the Java sound before deleting the record that holds its handle. Both records are deleted
// even when the Java calls are gone. The pointer is passed by value, so the owner must drop its
// own copy after the call.
void CPlayer::ReleaseSoundObject(SOUNDOBJECT *object) {
    if (object == nullptr) return;
    CPZAndrFunc *java = javaOf(instance);
    if (jobject sound = handleOf(object); sound != nullptr && java != nullptr)
        java->SoundClose(sound);
    delete object->instance;
    delete object;
}

// ---- Control ----

int CPlayer::SoundControll(SOUNDOBJECT *object, int op) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr || object == nullptr || object->instance == nullptr) return 0;
    jobject sound = object->instance->sound;
    switch (op) {
        case kOpPlay:
            java->SoundPlay(sound);
            return 1;
        case kOpPause:
            java->SoundPause(sound);
            return 1;
        case kOpStop:
            java->SoundStop(sound);
            return 1;
        case kOpPauseOnly:
            java->SoundPauseOnly(sound);
            return 1;
        default:
            return 0;
    }
}

int CPlayer::CastSoundControll(int cast, int op) {
    SOUNDDATA *record = soundCast(this, cast);
    return record != nullptr ? SoundControll(record->soundObject, op) : 0;
}

void CPlayer::WaveTrackSoundPlay(int cast) {
    CastSoundControll(cast, 4);
    CastSoundControll(cast, kOpPlay);
}

void CPlayer::WaveExTrackSoundPlay(int, SOUNDOBJECT *object, int flags) {
    // A negative word has its top bit set and is ignored, as is one without the on bit.
    if (object == nullptr || flags < 0 || (flags & kWaveEventOn) == 0) return;
    // 0x1000000 plays, 0x1200000 stops and 0x1400000 pauses without resuming through kOpPause.
    // With both transport bits set, 0x1600000, nothing happens.
    switch (flags & kWaveEventMask) {
        case 0:
            SoundControll(object, kOpPlay);
            break;
        case kWaveEventStop:
            SoundControll(object, kOpStop);
            break;
        case kWaveEventPauseOnly:
            SoundControll(object, kOpPauseOnly);
            break;
        default:
            break;
    }
}

void CPlayer::CheckSoundLoop(SOUNDOBJECT *object) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr || object == nullptr || object->instance == nullptr) return;
    jobject sound = object->instance->sound;
    if (java->SoundGetPlayEnd(sound)) {
        // The end mark is cleared before the restart, so one end causes one restart and the next
        // call does not see the old mark again.
        java->SoundClearPlayEnd(sound);
        if (object->loop != 0) java->SoundPlay(sound);
    }
    // Asked after a possible restart, so playing describes the sound as this call leaves it.
    object->playing = java->SoundGetPlaying(sound) ? 1 : 0;
}

void CPlayer::SetSoundParam(SOUNDOBJECT *object) {
    CPZAndrFunc *java = javaOf(instance);
    jobject sound = handleOf(object);
    if (java == nullptr || sound == nullptr) return;
    // Java is called only when the level differs from the one applied last, so calling this
    // repeatedly costs little. The limits are written back into the object: a level of 50 is kept
    // as 0, and -20000 as -10000.
    if (object->volume != object->instance->applied.volume) {
        if (object->volume < -10000) object->volume = -10000;
        if (object->volume > 0) object->volume = 0;
        java->SoundSetVolume(sound, SoundDBtoVolume(object->volume));
    }
    // Taken after the limits are applied, so the next comparison uses the corrected level.
    object->instance->applied = *object;
}

// Returns 1 for any sound track, also one without a sound object, where the level is not stored.
// Other track types and numbers out of range return 0.
int CPlayer::SetTrackVolume(int score, int track, int volume) {
    TRACK *t = trackAt(this, score, track);
    if (t == nullptr || !isSoundTrack(t)) return 0;
    if (t->sound != nullptr) {
        t->sound->volume = volume;
        SetSoundParam(t->sound);
    }
    return 1;
}

void CPlayer::SoundSeek(SOUNDOBJECT *object, int ms) {
    CPZAndrFunc *java = javaOf(instance);
    if (jobject sound = handleOf(object); sound != nullptr && java != nullptr)
        java->SoundSeek(sound, ms);
}

// 0 stands for a missing sound as well as for a length of 0, so callers cannot tell the two apart.
int CPlayer::GetSoundLength(SOUNDOBJECT *object) {
    CPZAndrFunc *java = javaOf(instance);
    jobject sound = handleOf(object);
    return sound != nullptr && java != nullptr ? java->SoundGetDuration(sound) : 0;
}

int CPlayer::GetSoundPosition(SOUNDOBJECT *object) {
    CPZAndrFunc *java = javaOf(instance);
    jobject sound = handleOf(object);
    return sound != nullptr && java != nullptr ? java->SoundGetPosition(sound) : 0;
}

// ---- MIDI ----

int CPlayer::MIDIOpen(const char *path) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr) return 0;
    // There is one MIDI sound per instance, so the old one is closed first. This comes before the
    // path test, which means that a null path closes the current sound and returns 0.
    ReleaseMidi();
    if (path == nullptr) return 0;
    instance->midiSound = java->SoundOpen(path);
    if (instance->midiSound == nullptr) return 0;
    // The loop setting lives in the instance and not in the sound, so a setting made earlier, even
    // with no sound open, carries over to the new one.
    if (instance->midiLoop != 0) java->SoundSetLoop(instance->midiSound, true);
    return 1;
}

void CPlayer::ReleaseMidi() {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr || instance->midiSound == nullptr) return;
    java->SoundClose(instance->midiSound);
    // Cleared so that a second release does nothing and later operations see that no sound is
    // open.
    instance->midiSound = nullptr;
}

// Returns 1 whenever the Java calls exist, also for an unknown operation or with no sound open.
int CPlayer::MIDIControl(int op) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr) return 0;
    jobject sound = instance->midiSound;
    switch (op) {
        case kMidiPlay:
            if (sound != nullptr) java->SoundPlay(sound);
            break;
        case kMidiPause:
            if (sound != nullptr) java->SoundPause(sound);
            break;
        case kMidiStop:
            if (sound != nullptr) java->SoundStop(sound);
            break;
        case kMidiPauseOnly:
            if (sound != nullptr) java->SoundPauseOnly(sound);
            break;
        case kMidiLoopOn:
            // Java is called only on a change. The setting is recorded even without a sound, and
            // MIDIOpen applies it to the next one.
            if (instance->midiLoop == 0) {
                if (sound != nullptr) java->SoundSetLoop(sound, true);
                instance->midiLoop = 1;
            }
            break;
        case kMidiLoopOff:
            if (instance->midiLoop != 0) {
                if (sound != nullptr) java->SoundSetLoop(sound, false);
                instance->midiLoop = 0;
            }
            break;
        case kMidiClose:
            if (sound != nullptr) java->SoundClose(sound);
            // Closing leaves midiLoop alone, so a file opened afterwards still loops if looping
            // was on.
            instance->midiSound = nullptr;
            break;
        default:
            break;
    }
    return 1;
}

int CPlayer::MIDISeek(int ms) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr) return 0;
    java->SoundSeek(instance->midiSound, ms);
    return 1;
}

// Writes the position when which is 0 and the duration for any other value. With Java calls and a
// valid out, the return value is 1 even when no sound is open.
int CPlayer::MIDIPosition(int which, uint32_t *out) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr || out == nullptr) return 0;
    jobject sound = instance->midiSound;
    // Java answers 0 for no sound; that answer is given here without asking.
    int value = 0;
    if (sound != nullptr)
        value = which != 0 ? java->SoundGetDuration(sound) : java->SoundGetPosition(sound);
    *out = static_cast<uint32_t>(value);
    return 1;
}

int CPlayer::MIDIStatus(int *out) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr) return 0;
    // The mark is read before it is cleared below, so each end is reported once. It is cleared
    // even when out is null, and that end is then lost to later callers.
    const bool ended = java->SoundGetPlayEnd(instance->midiSound);
    if (out != nullptr) *out = ended ? 1 : 0;
    java->SoundClearPlayEnd(instance->midiSound);
    return 0;
}

int CPlayer::MIDISetMasterVolume(int db) {
    CPZAndrFunc *java = javaOf(instance);
    if (java == nullptr) return 0;
    // No limits are needed here because SoundDBtoVolume keeps its result between 0 and 1. The
    // level is not stored in the instance, so MIDIOpen does not apply it to a sound opened later.
    java->SoundSetVolume(instance->midiSound, SoundDBtoVolume(db));
    return 1;
}

// ---- What this platform leaves empty: direct sound, 3D sound and MIDI tempo ----

int CPlayer::DirectSoundInit() { return 0; }
int CPlayer::MidiInit() { return 0; }
void CPlayer::ReleaseDirectSound() {}
void CPlayer::ReleaseSoundCast() {}
void CPlayer::CheckMIDILoop() {}
void CPlayer::Set3DSoundListener(int) {}
// ScriptPlayerMidiTempo ends here, so a script's tempo statement runs without any effect on the
// MIDI sound.
void CPlayer::MIDISetMasterTempo(float) {}
void CPlayer::Track3DSoundPlay(int, SOUNDOBJECT *) {}
int CPlayer::GetSoundOriginalFreq(SOUNDOBJECT *) { return 0; }
