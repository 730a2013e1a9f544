// Text, sound, 3D-sound and movie casts: their records as the file encodes them, the memory sound
// with its wave format, and the temporary file through which an embedded movie reaches the
// platform's player. Paths are built in the records' own buffers and refused when they do not fit.
#include <cstring>

#include <unistd.h>

#include "content/player/pz_load_util.h"

namespace {

// The tag that closes a record. The tagged readers return ERR_OK only here, so a record that
// breaks off before it is never taken as complete.
constexpr int kRecordEnd = 255;
// In LoadSound this value may come before the lead byte and announces a file name; LoadAVI handles
// the same value as an ordinary tag.
constexpr int kSoundFileName = 248;
constexpr int kSoundExternal = 1;
constexpr int kSoundMemory = 0;
constexpr int kSoundTagged = 2;

// Writes the low n bytes of v, lowest first, whatever the byte order of the machine: 0x1234 with n
// = 2 gives 0x34, 0x12. n must not exceed 4, or the shift passes the width of v.
void putLE(uint8_t *at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Reads tag and value pairs until the end tag. Values go straight into the record, so after an
// error it stays partly filled and whatever it owns is still the caller's to free.
int32_t CPlayer::LoadText(TEXTDATA *t, int) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 33:
                t->width = s->FMReadInt();
                break;
            case 16:
                t->color = s->FMReadInt();
                break;
            case 17:
                t->color2 = s->FMReadInt();
                if (t->color2 == t->color) t->color2 ^= 1;  // the two colours always differ
                break;
            case 22:
                t->value6 = s->FMReadByte();
                break;
            case 24:
                t->value7 = s->FMReadInt();
                break;
            case 23:
                t->value8 = s->FMReadInt();
                break;
            case 32: {
                int32_t n = 0;
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                // Drops the lines of an earlier tag 32, so a repeated tag neither leaks them nor
                // leaves a count that belongs to the old table.
                DeleteText(t);
                // The extra element leaves a null pointer after the last line, and the sum is
                // taken in 64 bits so that the largest count cannot wrap.
                t->lines = pzload::zeroedArray<char *>(int64_t{n} + 1);
                t->lineWidths = pzload::zeroedArray<int32_t>(int64_t{n} + 1);
                if (t->lines == nullptr || t->lineWidths == nullptr)
                    return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                // Set once both tables exist and before any line is read: if a line fails,
                // DeleteText walks the whole table and the unread entries are null, which free
                // ignores.
                t->lineCount = n;
                for (int32_t i = 0; i < n && result == ERR_OK; ++i)
                    result = readOwnedText(&t->lines[i]);
                break;
            }
            case 25: {
                int32_t style = s->FMReadInt();
                // Culc2DCord tests style bit by bit: 0x01 allows free scaling and rotation, 0x80
                // forces natural size. An unchanged -1 would have both bits set, so it becomes
                // plain 1.
                t->style = style == -1 ? 1 : style;
                break;
            }
            case 29:
                // Adds one bit to the style read so far. Tags 25 and 31 assign the whole word, so
                // the bit lasts only when this tag comes after them.
                if (s->FMReadByte() != 0) t->style |= 0x80;
                break;
            case 31:
                t->style = s->FMReadInt();
                break;
            case 27:
                // This value and the next are the x and y anchor that Culc2DCord subtracts from
                // half the text's size to get its pivot.
                t->value15 = s->FMReadInt();
                break;
            case 28:
                t->value16 = s->FMReadInt();
                break;
            case 19:
                t->fontSize = s->FMReadInt();
                break;
            case 26:
                t->value21 = s->FMReadInt();
                break;
            case 20:
                t->value22 = s->FMReadInt();
                break;
            case 21:
                result = readOwnedText(&t->faceName);
                break;
            case 18:
                // The value is read and dropped, because the next tag begins right after it.
                s->FMReadInt();
                break;
            case kRecordEnd:
                return ERR_OK;
            default:
                // A tag carries no length, so an unknown one cannot be skipped and ends the load.
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (result != ERR_OK) return result;
    }
}

// An external sound: the project folder followed by the file name of the packet.
int32_t CPlayer::externalSound(SOUNDDATA *sound) {
    sound->external = 1;
    // PZStrCat empties the path when the two parts do not fit, so a shortened name is never left
    // behind; external is already 1 by then.
    if (!PZStrCat(sound->path, sizeof sound->path, projectDirectory, workPath))
        return PZ_LOAD_ERROR(ERR_FILENOTFOUND);
    return ERR_OK;
}

// Rebuilds the wave format header in memory and puts the n stored bytes behind it, in one
// allocation: header, extra-format bytes, samples. The stream holds the header as separate fields,
// with a few values that are read only to pass over them.
int32_t CPlayer::LoadMemorySoundInfo(SOUNDDATA *sound) {
    CPZFile *s = contentStream;
    s->FMReadInt();
    sound->formatTag = static_cast<uint16_t>(s->FMReadWord());
    sound->channels = static_cast<uint16_t>(s->FMReadWord());
    sound->samplesPerSec = static_cast<uint32_t>(s->FMReadInt());
    sound->avgBytesPerSec = static_cast<uint32_t>(s->FMReadInt());
    sound->blockAlign = static_cast<uint16_t>(s->FMReadWord());
    sound->bitsPerSample = static_cast<uint16_t>(s->FMReadWord());
    sound->extraSize = static_cast<uint16_t>(s->FMReadWord());
    s->FMReadWord();
    s->FMReadInt();
    int32_t n = s->FMReadInt();
    // Checked before n is used, so that a failed stream is reported as such and its numbers never
    // size a buffer.
    PZ_LOAD_STATE();
    // The extra-format bytes lie inside the n bytes: more of them would leave a negative sample
    // size.
    if (n < 0 || sound->extraSize > n) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    uint8_t *buffer = pzload::zeroedArray<uint8_t>(int64_t{kWaveFormatSize} + n);
    if (buffer == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    // The fields are laid out by hand at fixed offsets, 18 bytes in all, so the header depends on
    // neither struct padding nor byte order.
    putLE(buffer, sound->formatTag, 2);
    putLE(buffer + 2, sound->channels, 2);
    putLE(buffer + 4, sound->samplesPerSec, 4);
    putLE(buffer + 8, sound->avgBytesPerSec, 4);
    putLE(buffer + 12, sound->blockAlign, 2);
    putLE(buffer + 14, sound->bitsPerSample, 2);
    putLE(buffer + 16, sound->extraSize, 2);
    s->FMReadBuff(buffer + kWaveFormatSize, n);
    // The old buffer goes only after the new one is made and filled, so the earlier refusals leave
    // the previous sound data in place.
    free(sound->buffer);
    sound->buffer = buffer;
    // Points into buffer and must not be freed by itself. With n = 100 and extraSize = 2 the
    // samples start 2 bytes after the header and dataSize is 98.
    sound->samples = buffer + kWaveFormatSize + sound->extraSize;
    sound->dataSize = n - sound->extraSize;
    return ERR_OK;
}

// The lead byte picks the layout: an external file, a bare memory sound, or a list of tags. The
// first two have no end tag and return at once.
int32_t CPlayer::LoadSound(SOUNDDATA *sound) {
    CPZFile *s = contentStream;
    int lead = s->FMReadByte();
    if (lead == kSoundFileName) {
        // Overwrites workPath, the name externalSound appends to the project folder. Without this
        // entry the name already in workPath is used.
        if (s->FMReadTStr(workPath, sizeof workPath, false, wideStrings()) == nullptr)
            return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        lead = s->FMReadByte();
    }
    PZ_LOAD_STATE();
    switch (lead) {
        case kSoundExternal:
            return externalSound(sound);
        case kSoundMemory:
            return LoadMemorySoundInfo(sound);
        case kSoundTagged:
            break;
        default:
            return PZ_LOAD_ERROR(ERR_FILEID);
    }
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 16:
                if (s->FMReadByte() == 2)
                    result = externalSound(sound);
                else
                    sound->external = 0;
                break;
            case 32:
                result = LoadMemorySoundInfo(sound);
                break;
            case 128:
            case 129:
            case 130:
                // Tags 128 to 130 fill values[0] to values[2]; in the same way 131 and 132 fill
                // floats[0] and floats[1].
                sound->values[tag - 128] = s->FMReadInt();
                break;
            case 131:
            case 132:
                sound->floats[tag - 131] = s->FMReadFloat();
                break;
            case 133:
                s->FMReadByte();
                break;
            case kRecordEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (result != ERR_OK) return result;
    }
}

// Fills a movie record from its tags. Embedded data stay in memory here; MakeMovieTempFile turns
// them into a file afterwards.
int32_t CPlayer::LoadAVI(MOVIEDATA *m) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 18:
                m->value3 = s->FMReadInt();
                break;
            case 16:
                m->value4 = s->FMReadInt();
                break;
            case 17:
                m->value5 = s->FMReadInt();
                break;
            case 22:
                m->bytes[0] = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 19:
            case 20:
            case 21:
                // Tags 19 to 21 fill bytes[1] to bytes[3]; tags 22 and 23 take the two ends,
                // bytes[0] and bytes[4].
                m->bytes[tag - 18] = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 23:
                m->bytes[4] = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 24:
                m->tempFile = static_cast<uint8_t>(s->FMReadByte());
                // A movie marked for a temporary file needs a path; without one from tag 248 it
                // takes the packet's file name. A later tag 248 replaces it.
                if (m->tempFile != 0 && m->path == nullptr) {
                    m->path = pzload::ownedCopy(workPath);
                    if (m->path == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                }
                break;
            case 52:
                m->value8 = s->FMReadInt();
                break;
            case 64:
                m->scale1 = s->FMReadFloat();
                break;
            case 65:
                m->scale2 = s->FMReadFloat();
                break;
            case 66:
                m->value11 = s->FMReadInt();
                break;
            case 67:
                LoadColorValue(&m->color);
                break;
            case 107:
                m->value16 = s->FMReadInt();
                break;
            case 71:
                m->value17 = s->FMReadInt();
                break;
            case 72:
                m->movieFloat = s->FMReadFloat();
                break;
            case 73:
            case 74:
            case 75:
                m->floats[tag - 73] = s->FMReadFloat();
                break;
            case 32: {
                int32_t size = 0;
                result = readDataBlock(&m->data, &size);
                m->dataSize = size;
                break;
            }
            case 248:
                if (s->FMReadTStr(workPath, sizeof workPath, false, wideStrings()) == nullptr)
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // Frees the path of an earlier tag 24 or 248. If the copy then fails, path is null
                // and not dangling.
                free(m->path);
                m->path = pzload::ownedCopy(workPath);
                if (m->path == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                break;
            case 48:
            case 49:
            case 50:
            case 51:
                s->FMReadInt();
                break;
            case kRecordEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (result != ERR_OK) return result;
    }
}

int32_t CPlayer::MakeMovieTempFile(MOVIEDATA *m) {
    if (m == nullptr || m->tempFile == 0) return ERR_OK;
    // Path and data are passed by address, so the call can replace the path and clear the data
    // pointer.
    int32_t result = writeTemporary(&m->path, &m->data, m->dataSize);
    // The size is cleared only when the data are gone; if they remain after a failure, pointer and
    // size still agree.
    if (m->data == nullptr) m->dataSize = 0;
    return result;
}

// Leaves faceName and the plain values alone, so LoadText can call it in the middle of a record
// without losing tags already read. Pointers and count are reset, which makes a second call
// harmless.
void DeleteText(TEXTDATA *t) {
    for (int32_t i = 0; t->lines != nullptr && i < t->lineCount; ++i) free(t->lines[i]);
    pzload::release(t->lines);
    pzload::release(t->lineWidths);
    pzload::release(t->joinedText);
    t->lineCount = 0;
}

void DeleteMovie(MOVIEDATA *m) {
    pzload::release(m->data);
    m->dataSize = 0;
    // The file is removed while its path is still readable. Without the tempFile mark the path
    // names a file that is not ours to delete, and only the string is freed.
    if (m->path != nullptr && m->tempFile != 0) unlink(m->path);
    pzload::release(m->path);
}
