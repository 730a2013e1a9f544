// The cast block of a project body and the cast packet that carries one cast: the packet header
// (name and file name), the version byte of each cast type, the zeroed record stored in the
// player's table (or a package's list) before its reader runs, and the readers of the small cast
// records (camera, light, listener, effect, particle system, procedural generator) with the value
// readers the other sections share.
#include <cstring>

#include "content/player/pz_load_util.h"

namespace {

// LoadCast reads these tags at two levels: type, number and packet list in the block itself, then
// packet marks inside the list. kPacketMark has the same value as kBlockType, and only the loop
// that reads it tells the two apart.
constexpr int kBlockType = 0x10;
constexpr int kBlockNumber = 0x11;
constexpr int kBlockPackets = 0x20;
constexpr int kPacketMark = 0x10;
constexpr int kEnd = 0xFF;
constexpr int kRecordEnd = 255;
// Version byte each cast type carries after its packet header; -1: none.
int versionOf(int type) {
    // Sound, 3D sound, movie, effect and listener casts fall to the default, and LoadCastPacket
    // then reads no version byte for them. A wrong entry here would shift the rest of the stream
    // by one byte.
    switch (type) {
        case kCastModel:
            return 1;
        case kCastTexture:
        case kCastBitmap:
        case kCastText:
            return 16;
        case kCastMidi:
        case kCastStringList:
        case kCastCamera:
        case kCastLight:
        case kCastParticle:
        case kCastResource:
        case kCastProcedural:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

// Maps a cast type to the address of its table pointer and of its count, so that tableOf can read
// the table and setTable can replace it through one switch. String lists and resources have no
// table: both results are null, and a caller must test the returned slot before it touches *count.
void ***CPlayer::tableSlot(int type, int32_t **count) {
    switch (type) {
        case kCastModel:
            *count = &casts.modelCount;
            return reinterpret_cast<void ***>(&casts.models);
        case kCastTexture:
            *count = &casts.textureCount;
            return reinterpret_cast<void ***>(&casts.textures);
        case kCastBitmap:
            *count = &casts.bitmapCount;
            return reinterpret_cast<void ***>(&casts.bitmaps);
        case kCastText:
            *count = &casts.textCount;
            return reinterpret_cast<void ***>(&casts.texts);
        case kCastCamera:
            *count = &casts.cameraCount;
            return reinterpret_cast<void ***>(&casts.cameras);
        case kCastLight:
            *count = &casts.lightCount;
            return reinterpret_cast<void ***>(&casts.lights);
        case kCastMovie:
            *count = &casts.movieCount;
            return reinterpret_cast<void ***>(&casts.movies);
        case kCastEffect:
            *count = &casts.effectCount;
            return reinterpret_cast<void ***>(&casts.effects);
        case kCastParticle:
            *count = &casts.particleCount;
            return reinterpret_cast<void ***>(&casts.particles);
        case kCastProcedural:
            *count = &casts.proceduralCount;
            return reinterpret_cast<void ***>(&casts.procedurals);
        case kCastSound:
            *count = &casts2.soundCount;
            return reinterpret_cast<void ***>(&casts2.sounds);
        case kCastSound3D:
            *count = &casts2.sound3DCount;
            return reinterpret_cast<void ***>(&casts2.sounds3D);
        case kCastMidi:
            *count = &casts2.midiCount;
            return reinterpret_cast<void ***>(&casts2.midis);
        case kCastListener:
            *count = &casts2.listenerCount;
            return reinterpret_cast<void ***>(&casts2.listeners);
        default:
            *count = nullptr;
            return nullptr;
    }
}

// Null has two meanings here: the type has no table, or its table has not been set. LoadCastPacket
// asks tableSlot as well, to tell the two apart.
void **CPlayer::tableOf(int type, int32_t **count) {
    void ***slot = tableSlot(type, count);
    return slot != nullptr ? *slot : nullptr;
}

// Replaces pointer and count together and frees nothing, so the old table and its records are the
// caller's concern. For a type without a table nothing is stored, and the array passed in stays
// with the caller.
void CPlayer::setTable(int type, void **table, int32_t count) {
    int32_t *countField = nullptr;
    void ***slot = tableSlot(type, &countField);
    if (slot == nullptr) return;
    *slot = table;
    *countField = count;
}

// Reads tags until the closing 0xFF. A block with one cast runs: 0x10 and the type, 0x11 and the
// number, 0x20, then 0x10 and the packet, 0xFF for the list, 0xFF for the block. Type and number
// keep their values until their tags come again, so one block can carry several casts. A block
// with no packets is accepted.
int32_t CPlayer::LoadCast() {
    CPZFile *s = contentStream;
    // -1 marks a value not read yet; the packet loop refuses to go on while either is negative.
    int type = -1, number = -1;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        switch (tag) {
            case kBlockType:
                type = s->FMReadInt();
                break;
            case kBlockNumber:
                number = s->FMReadInt();
                break;
            case kBlockPackets:
                // The number does not advance between packets, so a second packet in the same list
                // goes to the same slot and replaces the first one's record.
                for (;;) {
                    int mark = 0;
                    if (int32_t r = readTag(&mark); r != ERR_OK) return r;
                    if (mark == kEnd) break;
                    if (mark != kPacketMark) return PZ_LOAD_ERROR(ERR_FILEID);
                    // A packet before its type and number has nowhere to go.
                    if (type < 0 || number < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                    // With package false the record goes to the player's own table and the name to
                    // castNames, so the list arguments stay null.
                    if (int32_t r = LoadCastPacket(false, type, number, nullptr, nullptr);
                        r != ERR_OK)
                        return r;
                }
                break;
            case kEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
    }
}

// Reads a string through a stack buffer and leaves a heap copy in *out. *out must be null or a
// heap string on entry, because it is freed; the new string belongs to whoever owns *out.
int32_t CPlayer::readOwnedText(char **out) {
    char text[kPzProjectNameSize];
    if (contentStream->FMReadTStr(text, sizeof text, false, wideStrings()) == nullptr)
        return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    PZ_LOAD_STATE();
    char *copy = pzload::ownedCopy(text);
    if (copy == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    // The old text goes only once the copy exists, so each error return above leaves *out as it
    // was.
    free(*out);
    *out = copy;
    return ERR_OK;
}

// Loads one cast in a fixed order: slot check, header tags, record size, version byte, zeroed
// record with its defaults, storing, then the type's reader. With package true, `out` and `names`
// are lists of `count` entries that take the record and the name; otherwise the player's tables
// do. The order of the reads is the order of the stream, so steps that read cannot be swapped.
int32_t CPlayer::LoadCastPacket(bool package, int type, int number, void **out, char **names,
                                int count) {
    CPZFile *s = contentStream;
    // A cast of a type that has a table must name a slot of it (of the package's list).
    int32_t *tableCount = nullptr;
    void **table = tableOf(type, &tableCount);
    // Types without a table pass unchecked: string lists and resources return before a slot is
    // used, and unknown types are refused at the size switch. Every type that gets as far as the
    // slot below has therefore had its number checked here.
    if (tableSlot(type, &tableCount) != nullptr) {
        // With a count of 3 the numbers 0 to 2 are accepted. For movies the count leaves out the
        // extra inline entry at the table's end, so content cannot load a record into it.
        bool inside = package ? out != nullptr && number >= 0 && number < count
                              : table != nullptr && number >= 0 && number < *tableCount;
        if (!inside) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    }
    // workPath belongs to the player and outlives the packet. Without this reset a picture cast
    // with no 0x03 tag would be handed the path of an earlier cast.
    workPath[0] = '\0';
    // Header tags may come in any order and any of them may be absent; only 0xFF ends the header.
    // An unknown tag has to be an error, since the length of what follows it is not known.
    for (bool header = true; header;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        switch (tag) {
            // The value is not used, but it must be read to bring the stream to the next tag. The
            // two integers of tag 0x02 are passed over in the same way.
            case 0x00:
                s->FMReadInt();
                break;
            case 0x01: {
                char *name = nullptr;
                if (int32_t r = readOwnedText(&name); r != ERR_OK) return r;
                char **slot = nullptr;
                // The number is tested again because types without a table skipped the check
                // above. The type is tested before it indexes castNames, since unknown types are
                // refused only after the header.
                if (package) {
                    if (names != nullptr && number >= 0 && number < count) slot = &names[number];
                } else if (type != kCastResource && type >= 0 && type < kCastTypeCount &&
                           castNames[type] != nullptr && number >= 0 &&
                           number < castNameCounts[type]) {
                    slot = &castNames[type][number];
                }
                // The slot takes ownership of the name and an earlier name there is freed. A name
                // with no slot, such as that of a resource outside a package, is dropped here so
                // that it does not leak.
                if (slot != nullptr) {
                    free(*slot);
                    *slot = name;
                } else {
                    free(name);
                }
                break;
            }
            case 0x02:
                s->FMReadInt();
                s->FMReadInt();
                break;
            case 0x03:
                if (s->FMReadTStr(workPath, sizeof workPath, false, wideStrings()) == nullptr)
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                break;
            case 0xFF:
                header = false;
                break;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
    }

    // Stays 0 for string lists and resources, which return before the allocation. The default case
    // is where a type that is no cast type is turned away, before any version byte is read.
    size_t recordSize = 0;
    switch (type) {
        case kCastModel:
            recordSize = sizeof(MODELDATA);
            break;
        case kCastTexture:
        case kCastBitmap:
            recordSize = sizeof(BMPDATA);
            break;
        case kCastCamera:
            recordSize = sizeof(CAMERADATA);
            break;
        case kCastLight:
            recordSize = sizeof(LIGHTDATA);
            break;
        case kCastListener:
            recordSize = sizeof(EARDATA);
            break;
        case kCastEffect:
            recordSize = sizeof(EFFECTDATA);
            break;
        case kCastParticle:
            recordSize = sizeof(PARTICLEDATA);
            break;
        case kCastProcedural:
            recordSize = sizeof(PROCEDURALDATA);
            break;
        case kCastMidi:
            recordSize = sizeof(MIDIDATA);
            break;
        case kCastText:
            recordSize = sizeof(TEXTDATA);
            break;
        case kCastSound:
        case kCastSound3D:
            recordSize = sizeof(SOUNDDATA);
            break;
        case kCastMovie:
            recordSize = sizeof(MOVIEDATA);
            break;
        case kCastStringList:
        case kCastResource:
            break;
        default:
            return PZ_LOAD_ERROR(ERR_FILEID);  // no cast type
    }
    // The && matters: for a type without a version, -1 stops the test before FMReadByte, and no
    // byte is taken from the stream. A model must carry 1 here, a text 16.
    if (int version = versionOf(type); version >= 0 && s->FMReadByte() != version)
        return PZ_LOAD_ERROR(ERR_FILEFORMAT);

    // The strings are read into no buffer: a string list is passed over so that the stream reaches
    // the next packet, and no record is made for it.
    if (type == kCastStringList) {
        int32_t n = s->FMReadInt();
        if (n < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        for (int32_t i = 0; i < n; ++i) {
            PZ_LOAD_STATE();
            s->FMReadTStr(nullptr, 0, false, wideStrings());
        }
        return ERR_OK;
    }
    if (type == kCastResource) return LoadResource(nullptr);

    // The readers depend on the zeroes: they free or release a field's old pointer before they set
    // it, and a field whose tag is absent keeps the value it has here.
    void *record = calloc(1, recordSize);
    if (record == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    // Defaults that are not zero must be set before the reader runs, so that a tag in the content
    // can replace them; set afterwards they would overwrite loaded values. A light's tag 28, for
    // example, replaces viewportMask.
    switch (type) {
        case kCastLight:
            static_cast<LIGHTDATA *>(record)->viewportMask = kLightDefaultViewports;
            break;
        case kCastParticle:
            static_cast<PARTICLEDATA *>(record)->libraryIndex = -1;
            break;
        case kCastSound3D:
            // Both sound types share one record and one reader call; this flag is what the record
            // keeps of the difference.
            static_cast<SOUNDDATA *>(record)->is3D = 1;
            break;
        case kCastMovie: {
            MOVIEDATA *m = static_cast<MOVIEDATA *>(record);
            m->scale1 = m->scale2 = 100.0f;
            m->color = COLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
            m->value16 = 1;
            m->movieFloat = 1.0f;
            m->last = -1;
            break;
        }
        case kCastProcedural:
            static_cast<PROCEDURALDATA *>(record)->libraryIndex = -1;
            break;
        default:
            break;
    }
    // The lists hold pointers, so the slot is the address of one entry. `number` was checked
    // against the same list at the top.
    void **slot = package ? &out[number] : &table[number];
    freeCastRecord(type, *slot);  // a cast given twice: the first record goes
    *slot = record;
    // The slot already owns the record, so a reader that fails just returns its error and nothing
    // is freed here. Code that walks or frees the table after a failed load must therefore expect
    // partly filled records.
    switch (type) {
        case kCastModel:
            return LoadModel(static_cast<MODELDATA *>(record));
        case kCastTexture:
        case kCastBitmap:
            return LoadBitmap(static_cast<BMPDATA *>(record), workPath);
        case kCastCamera:
            return LoadCamera(static_cast<CAMERADATA *>(record));
        case kCastLight:
            return LoadLight(static_cast<LIGHTDATA *>(record));
        case kCastListener:
            return LoadEar(static_cast<EARDATA *>(record));
        case kCastEffect:
            return LoadEffect(static_cast<EFFECTDATA *>(record));
        case kCastParticle:
            return LoadParticle(static_cast<PARTICLEDATA *>(record));
        case kCastMidi:
            return LoadMIDI(static_cast<MIDIDATA *>(record));
        case kCastText:
            return LoadText(static_cast<TEXTDATA *>(record), number);
        case kCastSound:
        case kCastSound3D:
            return LoadSound(static_cast<SOUNDDATA *>(record));
        case kCastMovie:
            return LoadAVI(static_cast<MOVIEDATA *>(record));
        // Only the procedural type can arrive here: the size switch refused unknown types, and the
        // others have a case above or returned earlier. A new cast type needs its own case, or its
        // record would be read as PROCEDURALDATA.
        default:
            return LoadProcedural(static_cast<PROCEDURALDATA *>(record));
    }
}

// Takes nothing from the stream: for this loader a resource packet ends with its version byte.
int32_t CPlayer::LoadResource(void *) { return ERR_OK; }

void CPlayer::LoadVector(_GLVECTOR *v) {
    v->x = contentStream->FMReadFloat();
    v->y = contentStream->FMReadFloat();
    v->z = contentStream->FMReadFloat();
}

// The order is red, green, blue, alpha, unlike LoadRGBTriple, which reads blue first. One
// statement for each read keeps the order fixed.
void CPlayer::LoadColorValue(COLORVALUE *c) {
    c->r = contentStream->FMReadFloat();
    c->g = contentStream->FMReadFloat();
    c->b = contentStream->FMReadFloat();
    c->a = contentStream->FMReadFloat();
}

void CPlayer::LoadRGBTriple(RGBTRIPLE *rgb) {
    rgb->rgbtBlue = static_cast<uint8_t>(contentStream->FMReadByte());
    rgb->rgbtGreen = static_cast<uint8_t>(contentStream->FMReadByte());
    rgb->rgbtRed = static_cast<uint8_t>(contentStream->FMReadByte());
}

// A first byte below 0x80 is the value itself; any other is only a mark, dropped in favour of the
// full integer after it. The byte 0x05 gives 5, while 0x80 followed by the integer 300 gives 300.
int32_t CPlayer::ReadIntPack() {
    int b = contentStream->FMReadByte();
    return b < 0x80 ? b : contentStream->FMReadInt();
}

// Each tag fills one field, in any order, until tag 255. A repeated tag overwrites, an absent one
// leaves the zero from the allocation, and an unknown one ends the load because its value could
// not be skipped.
int32_t CPlayer::LoadCamera(CAMERADATA *c) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        switch (tag) {
            case 16:
                c->value0 = s->FMReadFloat();
                break;
            case 17:
                c->value1 = s->FMReadFloat();
                break;
            case 18:
                c->nearClip = s->FMReadFloat();
                break;
            case 19:
                c->farClip = s->FMReadFloat();
                break;
            case 32:
                c->fogFlags = s->FMReadInt();
                break;
            case 33:
                c->fogColor = static_cast<uint32_t>(s->FMReadInt());
                break;
            case 34:
                c->fogStart = s->FMReadFloat();
                break;
            case 35:
                c->fogEnd = s->FMReadFloat();
                break;
            case 36:
                c->value8 = s->FMReadFloat();
                break;
            case 37:
                c->ignoreMaterial = s->FMReadInt();
                break;
            case 38:
                c->fieldOfView = s->FMReadFloat();
                break;
            case 39:
                c->projection = s->FMReadInt();
                break;
            case kRecordEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
    }
}

int32_t CPlayer::LoadLight(LIGHTDATA *l) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        switch (tag) {
            case 16:
                l->kind = s->FMReadByte();
                break;
            case 17: {
                RGBTRIPLE rgb;
                LoadRGBTriple(&rgb);
                // Packs the colour with blue in the lowest byte: red 255, green 128, blue 0
                // becomes 0x00FF8000.
                l->color = static_cast<uint32_t>(rgb.rgbtBlue) |
                           static_cast<uint32_t>(rgb.rgbtGreen) << 8 |
                           static_cast<uint32_t>(rgb.rgbtRed) << 16;
                break;
            }
            case 21:
                l->linearAttenuation = s->FMReadFloat();
                break;
            case 22:
                l->innerCone = s->FMReadFloat();
                break;
            case 23:
                l->range = s->FMReadFloat();
                break;
            case 24:
                l->ignoreMaterial = s->FMReadInt();
                break;
            case 25:
                l->outerCone = s->FMReadFloat();
                break;
            case 26:
                l->quadraticAttenuation = s->FMReadFloat();
                break;
            case 27:
                l->constantAttenuation = s->FMReadFloat();
                break;
            case 28:
                l->viewportMask = static_cast<uint32_t>(s->FMReadInt());
                break;
            case kRecordEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
    }
}

// Tags 16, 17 and 18 fill values 0, 1 and 2. Tag 0 carries no value and is passed over, where the
// camera and light readers treat it as an error.
int32_t CPlayer::LoadEar(EARDATA *e) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        if (tag == kRecordEnd) return ERR_OK;
        if (tag == 0) continue;
        // Keeps the index computed from the tag within 0 to 2.
        if (tag < 16 || tag > 18) return PZ_LOAD_ERROR(ERR_FILEID);
        e->values[tag - 16] = s->FMReadFloat();
    }
}

// int32 n, then n bytes kept with a terminating zero byte (n = 0 keeps none).
int32_t CPlayer::readDataBlock(uint8_t **out, int32_t *size) {
    int32_t n = 0;
    if (int32_t r = readCount(&n); r != ERR_OK) return r;
    // A repeated block replaces the earlier one. The size drops to 0 at the same time, so an empty
    // block or a failed allocation does not leave a size for bytes that are gone.
    pzload::release(*out);
    *size = 0;
    if (n == 0) return ERR_OK;
    // The sum is made in 64 bits because n + 1 would overflow at the largest int32. For n = 4 the
    // block has 5 bytes, and the size reported is still 4.
    uint8_t *block = pzload::zeroedArray<uint8_t>(int64_t{n} + 1);
    if (block == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    contentStream->FMReadBuff(block, n);
    *out = block;
    *size = n;
    return ERR_OK;
}

// Reads n integers into a block of at least `minimum`, and reports the length of the block, not n.
// With n = 3 and a minimum of 10, three values come from the stream, seven stay zero and *count is
// 10; with n = 60 and a minimum of 50 it is 60.
int32_t CPlayer::readIntBlock(int32_t **out, int32_t *count, int32_t minimum) {
    int32_t n = 0;
    if (int32_t r = readCount(&n); r != ERR_OK) return r;
    pzload::release(*out);
    *count = 0;
    const int32_t length = n > minimum ? n : minimum;
    int32_t *block = pzload::zeroedArray<int32_t>(length);
    if (block == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    contentStream->FMReadBuff(block, n * 4);
    *out = block;
    *count = length;
    return ERR_OK;
}

// The words are stored as they come, without conversion, so the integer reader serves for floats
// of the same size. The zero padding reads as 0.0f.
int32_t CPlayer::readFloatBlock(float **out, int32_t *count, int32_t minimum) {
    static_assert(sizeof(float) == sizeof(int32_t));
    return readIntBlock(reinterpret_cast<int32_t **>(out), count, minimum);
}

namespace {

// The parameter words a particle or generator host reads and writes by fixed index, whatever
// length the content gave a block: the readers make every block at least this long.
constexpr int32_t kParticleIntsMin = 10;
constexpr int32_t kParticleFloatsMin = 50;
constexpr int32_t kProceduralIntsMin = 10;
constexpr int32_t kProceduralFloatsMin = 10;

// A zero-filled block of `length` values for a block the content left out.
template <typename T>
bool ensureBlock(T **block, int32_t *count, int32_t length) {
    // A block the content gave keeps its own count, which readIntBlock has already raised to the
    // minimum.
    if (*block != nullptr) return true;
    *block = pzload::zeroedArray<T>(length);
    if (*block == nullptr) return false;
    *count = length;
    return true;
}

}  // namespace

// Tags 17 to 19 fill blocks 0 to 2. Errors of the block readers are collected in `result` and
// tested once after the switch.
int32_t CPlayer::LoadEffect(EFFECTDATA *e) {
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 17:
            case 18:
            case 19:
                result = readDataBlock(&e->blocks[tag - 17], &e->blockSizes[tag - 17]);
                break;
            case 128:
                // Shares block 1 with tag 18, so the later of the two supplies the data. The flag
                // stays set even when tag 18 comes afterwards.
                result = readDataBlock(&e->blocks[1], &e->blockSizes[1]);
                e->flag = 1;
                break;
            case kRecordEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (result != ERR_OK) return result;
    }
}

// An embedded plug-in image: its bytes are passed over, and only the name is made.
int32_t CPlayer::skipLibraryImage(char **name) {
    int32_t n = 0;
    if (int32_t r = readCount(&n); r != ERR_OK) return r;
    contentStream->FMReadBuff(nullptr, n);
    PZ_LOAD_STATE();
    // An empty image leaves the name alone, so one read earlier from tag 254 survives. With a
    // non-empty image the tag that comes last decides the name.
    if (n == 0) return ERR_OK;
    return MakeTempDLLFile(name, nullptr, n);
}

// Only builds a string: a temporary name with ".dll" added, which replaces *name. The data and
// size parameters are ignored and nothing is written under the new name here, which is why
// skipLibraryImage can pass null.
int32_t CPlayer::MakeTempDLLFile(char **name, const uint8_t *, int) {
    char path[kPzTempNameSize];
    if (GetTempFileName(nullptr, "pt", 0, path) == 0) return PZ_LOAD_ERROR(ERR_SYSTEMERROR);
    char withSuffix[kPzTempNameSize];
    if (!PZStrCat(withSuffix, sizeof withSuffix, path, ".dll"))
        return PZ_LOAD_ERROR(ERR_SYSTEMERROR);
    char *copy = pzload::ownedCopy(withSuffix);
    if (copy == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    free(*name);
    *name = copy;
    return ERR_OK;
}

// Fills the record tag by tag; both the integer and the float blocks come in two sets, tags 17 and
// 18, then 19 and 20.
int32_t CPlayer::LoadParticle(PARTICLEDATA *p) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 16:
                p->value = s->FMReadInt();
                break;
            case 17:
                result = readIntBlock(&p->intBlock, &p->intCount, kParticleIntsMin);
                break;
            case 18:
                result = readFloatBlock(&p->floatBlock, &p->floatCount, kParticleFloatsMin);
                break;
            case 19:
                result = readIntBlock(&p->intBlock2, &p->intCount2, kParticleIntsMin);
                break;
            case 20:
                result = readFloatBlock(&p->floatBlock2, &p->floatCount2, kParticleFloatsMin);
                break;
            case 32:
                result = skipLibraryImage(&p->pluginName);
                break;
            case 33:
                s->FMReadBuff(nullptr, s->FMReadInt());
                break;
            case 34:
                p->libraryIndex = s->FMReadInt();
                break;
            case 254:
                result = readOwnedText(&p->pluginName);
                break;
            // Missing blocks can be filled in only here: tags come in any order, so a block is
            // known to be absent only once the record ends.
            case kRecordEnd:
                // A particle record always has its four blocks.
                if (!ensureBlock(&p->intBlock, &p->intCount, kParticleIntsMin) ||
                    !ensureBlock(&p->floatBlock, &p->floatCount, kParticleFloatsMin) ||
                    !ensureBlock(&p->intBlock2, &p->intCount2, kParticleIntsMin) ||
                    !ensureBlock(&p->floatBlock2, &p->floatCount2, kParticleFloatsMin))
                    return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (result != ERR_OK) return result;
    }
}

// Works like LoadParticle, but the tag numbers are its own: 20 is the library index here and a
// float block there.
int32_t CPlayer::LoadProcedural(PROCEDURALDATA *p) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 254:
                result = readOwnedText(&p->pluginName);
                break;
            case 48:
                p->option = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 20:
                // The stream holds a full integer although only 16 bits are kept; reading less
                // would put the next tag out of step.
                p->libraryIndex = static_cast<int16_t>(s->FMReadInt());
                break;
            case 49:
                // A block given with a count of 0 still becomes ten zeroes, so a non-null pointer
                // says that the tag was present, not that it held values.
                result = readIntBlock(&p->blockA, &p->countA, kProceduralIntsMin);
                break;
            case 50:
                result = readIntBlock(&p->blockB, &p->countB, kProceduralIntsMin);
                break;
            case 51:
                result = readIntBlock(&p->blockC, &p->countC, kProceduralIntsMin);
                break;
            case 52:
                // Absent blocks stay null: the built-in generator tells them apart.
                result = readFloatBlock(&p->floatBlock, &p->floatCount, kProceduralFloatsMin);
                break;
            case 16:
                p->value1 = s->FMReadInt();
                break;
            case 17:
                p->value2 = s->FMReadInt();
                break;
            case 32:
                result = skipLibraryImage(&p->pluginName);
                break;
            case 33:
            case 53:
                s->FMReadBuff(nullptr, s->FMReadInt());
                break;
            case kRecordEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (result != ERR_OK) return result;
    }
}

// The size tag must come before the data tag, which reads as many bytes as m->size says at that
// moment. With size 100 the block gets 101 bytes, the last one zero, and `made` is 100; a later
// size tag of 200 then fails at the record's end. A record with neither tag passes, with size 0
// and no data.
int32_t CPlayer::LoadMIDI(MIDIDATA *m) {
    CPZFile *s = contentStream;
    int32_t made = 0;  // bytes the data block was made with
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        switch (tag) {
            case 16:
                if (int32_t r = readCount(&m->size); r != ERR_OK) return r;
                break;
            case 32: {
                uint8_t *data = pzload::zeroedArray<uint8_t>(int64_t{m->size} + 1);
                if (data == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                // Freed only after the new block exists, so when memory runs out the record still
                // owns its earlier data.
                free(m->data);
                m->data = data;
                made = m->size;
                s->FMReadBuff(data, m->size);
                break;
            }
            case kRecordEnd:
                // The size is what the temporary file gets written from the data: a size given
                // without data, or changed after them, has no bytes behind it.
                if (m->size != made) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
    }
}

// Writes the whole buffer to `path` through a file object of its own, so the content stream being
// loaded is not disturbed.
int32_t CPlayer::MakeTempFile(const char *path, const uint8_t *data, unsigned size) {
    CPZFile file;
    if (file.FLWriteOpen(instance, path) == 0) return PZ_LOAD_ERROR(ERR_SYSTEMERROR);
    int written = file.FLWriteBuff(data, static_cast<int>(size));
    // Closed before the result is examined, so a failed write does not leave the file open.
    file.FLClose();
    // FLWriteBuff's result is used as a status, not a byte count: 0 means success.
    return written == 0 ? ERR_OK : PZ_LOAD_ERROR(ERR_SYSTEMERROR);
}

// A fresh temporary name becomes *path; the data are written there and then freed (a failed
// write leaves them with the cast).
int32_t CPlayer::writeTemporary(char **path, uint8_t **data, int32_t size) {
    char name[kPzTempNameSize];
    if (GetTempFileName(nullptr, "", 0, name) == 0) return PZ_LOAD_ERROR(ERR_SYSTEMERROR);
    char *copy = pzload::ownedCopy(name);
    if (copy == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    // The path changes before the write, so after a failed write it already holds the new name,
    // while the data are still in memory.
    free(*path);
    *path = copy;
    if (int32_t r = MakeTempFile(name, *data, static_cast<unsigned>(size)); r != ERR_OK) return r;
    pzload::release(*data);
    return ERR_OK;
}

// A null record counts as success, so a caller can pass an empty table entry. Once the write
// succeeds the bytes are only in the file at tempPath, and m->size still gives their number.
int32_t CPlayer::MakeMidiTempFile(MIDIDATA *m) {
    if (m == nullptr) return ERR_OK;
    return writeTemporary(&m->tempPath, &m->data, m->size);
}
