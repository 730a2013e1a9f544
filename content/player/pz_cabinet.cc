// Cast packages and delayed data. A cast package is a separate file of casts, and optionally a
// score and a track, merged into the running project before a frame renders: package casts take
// the slots of equally named casts, or empty slots (the tables never grow), and the package's
// score and track replace or extend the project's. Delayed data are compressed items after the
// project body, read when the stage first needs a cast's pixels. Every package failure closes the
// package's stream, so the next package can load; what was installed before the failure stays.
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <initializer_list>
#include <new>

#include <zlib.h>

#include "content/player/pz_load_util.h"
#include "content/stage/pz_stage.h"

namespace {

constexpr char kPackageMagic[] = "PZENGINEPCK";
// The 11 letters without the terminating zero. The header check reads and compares exactly this
// many bytes, so a terminator is not expected in the package.
constexpr int kPackageMagicSize = 11;
constexpr int kPackageMark = 0x43;
constexpr int kTagScore = 0x40;
constexpr int kTagScoreName = 0x41;
constexpr int kTagTrack = 0x42;
constexpr int kTagCasts = 0x10;
constexpr int kTagTimeline = 0x20;
constexpr int kTagEnd = 0xFF;
constexpr int kCastTagType = 0x10;
constexpr int kCastTagCount = 0x11;
constexpr int kCastTagPacket = 0x80;
constexpr int kPacketOpen = 0x10;
constexpr int kPackageTypes = 10;  // cast types 0 to 9 in a package
constexpr int32_t kTrackNestedScore = 10;
constexpr int kMovieTexture = 1;

// One entry of the table that LoadDelayedDataTable builds and LoadDelayedData looks up by item
// number. A position of -1 marks an item that cannot be read.
struct DelayedItem {
    int32_t position;  // absolute file position of the item's compressed length
    int32_t size;      // inflated bytes
};

// What a package carries until it is merged.
struct Package {
    // casts and names run in parallel by package index, with counts entries each. An entry set to
    // null has been handed over or deleted, and releasePackage frees whatever is still there.
    void **casts[kPackageTypes] = {};
    char **names[kPackageTypes] = {};
    int32_t counts[kPackageTypes] = {};
    // Packets read so far for the type, which is also the index the next packet gets.
    int32_t loaded[kPackageTypes] = {};
    // Package index to player slot, -1 where no slot was found; null until mapPackageCasts has run
    // for the type.
    int32_t *maps[kPackageTypes] = {};
    bool hasScore = false;
    bool hasTrack = false;
    bool timelineRead = false;
    // Owned here until installPackage moves it into the score; null when the package gives no
    // name.
    char *scoreName = nullptr;
    SCORE score{};
    TRACK track{};
};

// The types that are matched to player slots. installPackage deletes package casts of the other
// types instead of storing them.
bool mapped(int type) {
    return type == kCastModel || type == kCastTexture || type == kCastBitmap || type == kCastText ||
           type == kCastMovie;
}

}  // namespace

// Takes the address of the stream pointer so that it can be cleared before the stream is deleted.
// LoadCabinet refuses to start while contentStream is set, so a pointer left behind would block
// every later package.
int32_t LoadCabinetErrorCleanup(CPZFile **stream, int32_t code) {
    if (stream != nullptr && *stream != nullptr) {
        CPZFile *s = *stream;
        *stream = nullptr;
        s->FLClose();
        delete s;
    }
    return ErrorOut(code, __LINE__, __FILE__);
}

// Reads a table of position and size pairs and turns the positions, stored relative to the end of
// the table, into absolute ones. The second integer must be 0 and the third is the item count; the
// first is read only to step over it.
int32_t CPlayer::LoadDelayedDataTable() {
    CPZFile *s = contentStream;
    s->FMReadInt();
    const int32_t zero = s->FMReadInt();
    const int32_t n = s->FMReadInt();
    PZ_LOAD_STATE();
    if (zero != 0 || n < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    auto *table = pzload::zeroedArray<DelayedItem>(n);
    if (table == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    for (int32_t i = 0; i < n; ++i) {
        table[i].position = s->FMReadInt();
        table[i].size = s->FMReadInt();
    }
    // Checked by hand because the half-filled table has to be freed before returning.
    if (int32_t state = streamState(); state != ERR_OK) {
        free(table);
        return PZ_LOAD_ERROR(state);
    }
    // Taken after the last entry, so it is the point the stored positions count from. With a base
    // of 1000, a stored position of 24 becomes 1024.
    const long base = s->FLGetPos();
    for (int32_t i = 0; i < n; ++i) {
        // Added in 64 bits, so a sum past the 32-bit range can be seen and marked -1 instead of
        // wrapping to a wrong position.
        const int64_t at = int64_t{table[i].position} + base;
        // An item outside the file's positions is marked unreadable.
        table[i].position = table[i].position < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
    }
    // The old table goes only once the new one is complete; a failure above leaves the previous
    // table and count in use.
    free(delayedTable);
    delayedTable = table;
    delayedCount = n;
    return ERR_OK;
}

// Inflates one delayed item into a new buffer that replaces *data, which must therefore be null or
// a malloc block. *size is set as soon as the entry is accepted, so it can change even when the
// call fails later. Failures up to the end of the read leave the old *data in place.
int32_t CPlayer::LoadDelayedData(int item, int32_t *size, uint8_t **data) {
    const auto *table = static_cast<const DelayedItem *>(delayedTable);
    if (table == nullptr) return ERR_FILEFORMAT;
    if (item < 0 || item >= delayedCount) return ERR_OBJECT;
    const DelayedItem &d = table[item];
    // A size the stage could never upload (negative, or past the largest texel buffer) is refused.
    constexpr int64_t kMaxItemBytes = int64_t{8192} * 8192 * 4;
    if (d.size < 0 || d.size > kMaxItemBytes || d.position < 0) return ERR_FILEFORMAT;
    *size = d.size;
    char path[kPzRetryPathSize];
    if (!PZStrCat(path, sizeof path, projectDirectory, projectFileName)) return ERR_FILENOTFOUND;
    // A file object of its own, so the read does not move the position of contentStream.
    CPZFile file;
    if (file.FLReadOpen(instance, path) == 0) {
        // When the project's plain name does not open, the same name with .pze added is tried:
        // game becomes game.pze.
        char retry[kPzRetryPathSize];
        if (!PZStrCat(retry, sizeof retry, path, ".pze") || file.FLReadOpen(instance, retry) == 0)
            return ERR_FILENOTFOUND;
    }
    file.FLSeek(d.position);
    // The item starts with its compressed length, and that many bytes follow it directly.
    const int32_t length = file.FLReadInt();
    // The compressed item is read whole and inflated in one call, so that an item whose stream
    // holds fewer bytes than its size is refused rather than read on into what follows it.
    const long fileSize = file.FLGetFileSize();
    if (file.FLError() != 0 || file.FLEof() != 0 || length <= 0 ||
        (fileSize > 0 && length > fileSize - d.position)) {
        file.FLClose();
        return ERR_FILEREAD;
    }
    uint8_t *packed = static_cast<uint8_t *>(malloc(static_cast<size_t>(length)));
    if (packed == nullptr) {
        file.FLClose();
        return ERR_NOENOUGHMEMORY;
    }
    file.FLReadBuff(packed, length);
    // Noted before the close and acted on below, so a failed read leaves through the same cleanup
    // as bad compressed data.
    const bool readFailed = file.FLError() != 0 || file.FLEof() != 0;
    file.FLClose();
    // The caller's old buffer is freed only now, after the file work. An empty item still gets one
    // byte, so a null result means that memory ran out and nothing else.
    free(*data);
    *data = static_cast<uint8_t *>(malloc(d.size > 0 ? static_cast<size_t>(d.size) : 1));
    if (*data == nullptr) {
        free(packed);
        return ERR_NOENOUGHMEMORY;
    }
    // Goes in as the room in the buffer and comes back as the bytes produced. Data that inflates
    // to more than the room makes uncompress fail; fewer bytes are caught by comparing with d.size
    // below.
    uLongf made = static_cast<uLongf>(d.size);
    const int z =
        readFailed ? Z_DATA_ERROR : uncompress(*data, &made, packed, static_cast<uLong>(length));
    free(packed);
    if (z != Z_OK || made != static_cast<uLongf>(d.size)) {
        pzload::release(*data);
        return ERR_FILEREAD;
    }
    return ERR_OK;
}

// Reads one cast section of a package into its lists.
int32_t CPlayer::readPackageCasts(void *into) {
    // Package is local to this file, so the member functions that work on it take it as a void
    // pointer and cast it back.
    Package &p = *static_cast<Package *>(into);
    CPZFile *s = contentStream;
    // No type chosen yet. A type tag must come first, then that type's count, then its packets; a
    // count or packet that arrives while this is -1 is refused.
    int type = -1;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        switch (tag) {
            case kCastTagType:
                type = s->FMReadInt();
                PZ_LOAD_STATE();
                if (type < 0 || type >= kPackageTypes) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                p.loaded[type] = 0;
                break;
            case kCastTagCount: {
                const int32_t c = s->FMReadInt();
                PZ_LOAD_STATE();
                if (type < 0 || c < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // A second count for the same type would overwrite the arrays already made and
                // lose the casts in them.
                if (p.casts[type] != nullptr) return PZ_LOAD_ERROR(ERR_FILEREAD);
                p.casts[type] = pzload::zeroedArray<void *>(c);
                p.names[type] = pzload::zeroedArray<char *>(c);
                if (p.casts[type] == nullptr || p.names[type] == nullptr)
                    return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                // Set only when both arrays exist. If one allocation failed, the count stays 0 and
                // releasePackage frees the array that was made.
                p.counts[type] = c;
                break;
            }
            case kCastTagPacket: {
                // A packet before its type's count, or past it, has nowhere to go.
                if (type < 0 || p.casts[type] == nullptr || p.loaded[type] >= p.counts[type])
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                if (s->FMReadByte() != kPacketOpen) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // Advanced before the packet is read. With a count of 3, packets get indexes 0, 1
                // and 2, and a fourth is refused by the check above.
                const int k = p.loaded[type]++;
                if (int32_t r =
                        LoadCastPacket(true, type, k, p.casts[type], p.names[type], p.counts[type]);
                    r != ERR_OK)
                    return r;
                // LoadCastPacket reads what lies between the opening byte and this end byte; both
                // are checked here, so a packet read to the wrong length is noticed at once.
                if (s->FMReadByte() != kTagEnd) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                PZ_LOAD_STATE();
                break;
            }
            case kTagEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        }
    }
}

int32_t CPlayer::readPackageBody(void *into) {
    // Handles the tags in file order until the end tag. The score and track tags carry no data and
    // only set flags that decide how the timeline section is read, so they must come before it. On
    // failure the package stays partly filled, and LoadCabinet releases it.
    Package &p = *static_cast<Package *>(into);
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t r = ERR_OK;
        switch (tag) {
            case kTagScore:
                p.hasScore = true;
                break;
            case kTagScoreName:
                r = readOwnedText(&p.scoreName);
                break;
            case kTagTrack:
                p.hasTrack = true;
                break;
            case kTagCasts:
                r = readPackageCasts(&p);
                break;
            case kTagTimeline: {
                // Another timeline would be loaded over the score and track already held.
                if (p.timelineRead) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                p.timelineRead = true;
                int length = 0;
                // With the score flag, the section holds a score, followed by a track only if the
                // track flag is set. Without the score flag it is a single track, whether or not
                // the track flag was seen.
                if (p.hasScore) {
                    r = LoadScore(&p.score);
                    if (r == ERR_OK && p.hasTrack) r = LoadTrack(&p.track, 0, &length);
                } else {
                    r = LoadTrack(&p.track, 0, &length);
                }
                break;
            }
            case kTagEnd:
                return ERR_OK;
            default:
                return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        }
        if (r != ERR_OK) return r;
    }
}

// The player slot for each package cast of `type`: an equally named cast's slot, else the first
// empty slot at or after the free cursor (the name moves into the player's name table), else -1.
bool CPlayer::mapPackageCasts(void *from, int type) {
    Package &p = *static_cast<Package *>(from);
    int32_t *count = nullptr;
    void **table = tableOf(type, &count);
    // A type without a table has no slots, so all its package casts map to -1.
    const int32_t n = table != nullptr ? *count : 0;
    p.maps[type] = pzload::zeroedArray<int32_t>(p.counts[type]);
    if (p.maps[type] == nullptr) return false;
    // The name table can be shorter or longer than the cast table, and matching stops at the
    // shorter: 10 slots with 6 names compare names 0 to 5.
    char **names = castNames[type];
    const int32_t named =
        names != nullptr ? (castNameCounts[type] < n ? castNameCounts[type] : n) : 0;
    // The slot after the last match, tried first. Casts in the same order as the project match
    // without a search, and repeated names pair up when adjacent: with A in slots 2 and 3, the
    // first package A finds 2 by search and the next finds 3 here. If the guess fails, the search
    // from 0 takes the first equal name.
    int cursor = 0;
    int freeCursor = 0;
    for (int k = 0; k < p.counts[type]; ++k) {
        const char *name = p.names[type][k];
        int slot = -1;
        if (name != nullptr && named > 0) {
            if (cursor >= named) cursor = 0;
            if (names[cursor] != nullptr && strcmp(names[cursor], name) == 0) {
                slot = cursor;
            } else {
                for (int i = 0; i < named && slot < 0; ++i) {
                    if (names[i] != nullptr && strcmp(names[i], name) == 0) slot = i;
                }
            }
            if (slot >= 0) cursor = slot + 1;
        }
        if (slot < 0) {
            while (freeCursor < n && table[freeCursor] != nullptr) ++freeCursor;
            // A slot another package cast already took this way is not empty any more either.
            while (freeCursor < n) {
                bool taken = table[freeCursor] != nullptr;
                // The cast table does not change until installPackage stores the records, so
                // earlier choices show only in the map. A name match may have claimed a slot that
                // holds a name but no cast.
                for (int j = 0; j < k && !taken; ++j) taken = p.maps[type][j] == freeCursor;
                if (!taken) break;
                ++freeCursor;
            }
            if (freeCursor < n) {
                slot = freeCursor++;
                if (names != nullptr && slot < castNameCounts[type]) {
                    free(names[slot]);
                    // Ownership of the name moves, and the package's pointer is cleared so that
                    // releasePackage does not free it. Later casts of this package can match the
                    // moved name, so a second one with the same name maps to the same slot.
                    names[slot] = p.names[type][k];
                    p.names[type][k] = nullptr;
                }
            }
        }
        p.maps[type][k] = slot;
    }
    return true;
}

// Merges in a fixed order: slots are chosen, numbers inside the package are rewritten to those
// slots, then casts, score and track move over. Each moved piece is cleared in the package, so
// after an early return releasePackage frees only what was not moved. *changed is set when a score
// or track is merged, not for casts alone.
int32_t CPlayer::installPackage(void *from, bool *changed) {
    Package &p = *static_cast<Package *>(from);
    for (int type : {kCastModel, kCastTexture, kCastBitmap, kCastText, kCastMovie}) {
        if (p.casts[type] != nullptr && !mapPackageCasts(&p, type))
            return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    }
    // Texture numbers of the package's models follow the textures (and movies) to their slots.
    for (int k = 0; p.casts[kCastModel] != nullptr && k < p.counts[kCastModel]; ++k) {
        // Must run before the cast loop below, which empties the package's lists. If package
        // texture 0 went to slot 7, a model section using texture 0 now uses 7.
        auto *m = static_cast<MODELDATA *>(p.casts[kCastModel][k]);
        for (int s = 0; m != nullptr && m->sectors != nullptr && s < m->sectorCount; ++s) {
            SECTDATA *sec = m->sectors[s];
            for (int l = 0; sec != nullptr && l < 2; ++l) {
                TEXSLOT *slot = sec->slots[l];
                if (slot == nullptr) continue;
                // The slot's kind picks the map, because movies and textures are numbered
                // separately. Numbers outside the package's count stay as they are, and a cast
                // without a slot gives -1.
                const int via = slot->kind == kMovieTexture ? kCastMovie : kCastTexture;
                const int32_t *map = p.maps[via];
                if (map != nullptr && slot->texture >= 0 && slot->texture < p.counts[via])
                    slot->texture = map[slot->texture];
            }
        }
    }
    if (p.hasScore) {
        for (int t = 0; p.score.tracks != nullptr && t < p.score.trackCount; ++t) {
            // The tracks of the package's score name casts by package index and get the same
            // rewriting, each through the map of its own type.
            TRACK &track = p.score.tracks[t];
            if (track.type < 0 || track.type >= kPackageTypes || !mapped(track.type)) continue;
            const int32_t *map = p.maps[track.type];
            if (map != nullptr && track.castIndex >= 0 && track.castIndex < p.counts[track.type])
                track.castIndex = map[track.castIndex];
        }
    }
    for (int type = kPackageTypes - 1; type >= 0; --type) {
        for (int k = 0; p.casts[type] != nullptr && k < p.counts[type]; ++k) {
            void *record = p.casts[type][k];
            if (record == nullptr) continue;
            // Taken out of the package first, because from here the record is either deleted or
            // owned by the player's table; left in the list it would be freed a second time.
            p.casts[type][k] = nullptr;
            const int slot = mapped(type) && p.maps[type] != nullptr ? p.maps[type][k] : -1;
            if (slot < 0) {
                DeleteCastData(type, -1, record);
                continue;
            }
            // The order matters: the stage is told to delete its cast, the player's old record
            // goes, the new record is stored, and only then is the stage told to build the cast
            // again from the slot.
            if (stage != nullptr) stage->EXDeleteCast(type, slot);
            DeleteCastData(type, slot, nullptr);
            int32_t *count = nullptr;
            // The table cannot be null here, since mapPackageCasts gives a slot of 0 or more only
            // when the type has one.
            tableOf(type, &count)[slot] = record;
            if (type == kCastMovie) {
                // Done before the stage recreates the cast. On failure the record is already in
                // the player's table and stays there.
                if (int32_t r = MakeMovieTempFile(static_cast<MOVIEDATA *>(record)); r != ERR_OK)
                    return r;
            }
            if (stage != nullptr) stage->EXReCreateCast(type, slot, stageObjectMode == 2);
        }
    }
    // Index in scores of the package's score once it is stored, or -1 when it has none. The track
    // step below uses it to find the track that plays this score.
    int replaced = -1;
    if (p.hasScore) {
        *changed = true;
        if (p.scoreName == nullptr) {
            // Default name: the file name without its directory and last extension, so
            // packs/intro.dat gives intro. LoadCabinet puts the package's name back into workPath
            // just before this call.
            char name[kPzProjectNameSize];
            const char *base = strrchr(workPath, '/');
            snprintf(name, sizeof name, "%s", base != nullptr ? base + 1 : workPath);
            if (char *dot = strrchr(name, '.'); dot != nullptr) *dot = '\0';
            p.scoreName = pzload::ownedCopy(name);
            if (p.scoreName == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
        }
        for (int s = 0; s < scoreCount && replaced < 0; ++s) {
            if (scores[s].name != nullptr && strcmp(scores[s].name, p.scoreName) == 0) replaced = s;
        }
        if (replaced < 0) {
            // The result is kept apart from scores, so a failed realloc leaves the old array
            // valid. Success may move the array, and earlier references to its elements must not
            // be used afterwards.
            auto *grown = static_cast<SCORE *>(
                realloc(scores, sizeof(SCORE) * (static_cast<size_t>(scoreCount) + 1)));
            if (grown == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            scores = grown;
            replaced = scoreCount++;
        } else {
            ReleaseScore(&scores[replaced]);
        }
        // The name loaded with the score gives way to the one used for matching, so a later
        // package with the same score name finds and replaces it.
        free(p.score.name);
        p.score.name = p.scoreName;
        p.scoreName = nullptr;
        // A plain copy of the structure, which moves the tracks and other pointers across.
        // Clearing the package's copy next keeps releasePackage from freeing them.
        scores[replaced] = p.score;
        p.score = SCORE{};
    }
    // A package that carries casts only has no track to add.
    if ((p.hasTrack || !p.hasScore) && p.timelineRead && scoreCount > 0) {
        if (!p.hasScore) *changed = true;
        // Taken only now, because adding a score above may have moved the array.
        SCORE &main = scores[0];
        int at = -1;
        // Looks for a track in the first score that already plays the replaced score. There is no
        // early exit, so the last match wins. A package without a score skips the search and
        // always adds its track.
        for (int t = 0; replaced >= 0 && main.tracks != nullptr && t < main.trackCount; ++t) {
            if (main.tracks[t].type == kTrackNestedScore && main.tracks[t].castIndex == replaced)
                at = t;
        }
        if (at >= 0) {
            ReleaseTrack(&main.tracks[at]);
            p.track.castIndex = replaced;
            p.track.parentTrack = -1;
            main.tracks[at] = p.track;
        } else {
            // The track array keeps its one spare record past the count.
            auto *grown = static_cast<TRACK *>(
                realloc(main.tracks, sizeof(TRACK) * (static_cast<size_t>(main.trackCount) + 2)));
            if (grown == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            main.tracks = grown;
            p.track.castIndex = scoreCount - 1;
            p.track.parentTrack = -1;
            main.tracks[main.trackCount] = p.track;
            memset(&main.tracks[main.trackCount + 1], 0, sizeof(TRACK));
            ++main.trackCount;
            ++main.tracksLoaded;
        }
        // The track's pointers now belong to the main score, so the package must not keep them.
        p.track = TRACK{};
    }
    return ERR_OK;
}

// Runs after success and failure alike and frees what the package still owns. Moved casts and
// names are null by then, and a moved score or track is empty.
void CPlayer::releasePackage(void *from) {
    Package &p = *static_cast<Package *>(from);
    for (int type = 0; type < kPackageTypes; ++type) {
        for (int k = 0; k < p.counts[type]; ++k) {
            if (p.casts[type] != nullptr && p.casts[type][k] != nullptr)
                DeleteCastData(type, -1, p.casts[type][k]);
            if (p.names[type] != nullptr) free(p.names[type][k]);
        }
        pzload::release(p.casts[type]);
        pzload::release(p.names[type]);
        pzload::release(p.maps[type]);
    }
    free(p.scoreName);
    ReleaseScore(&p.score);
    ReleaseTrack(&p.track);
}

int32_t CPlayer::LoadCabinet(char *name, bool *changed) {
    if (stage == nullptr) return PZ_LOAD_ERROR(ERR_SYSTEMERROR);
    // The section readers all work on contentStream, so a package cannot be loaded while another
    // load has it open.
    if (contentStream != nullptr) return PZ_LOAD_ERROR(ERR_FILEREAD);
    if (name == nullptr) return PZ_LOAD_ERROR(ERR_FILENOTFOUND);
    char path[kPzRetryPathSize];
    if (!PZStrCat(path, sizeof path, IsRelocName(name) ? projectDirectory : "", name))
        return PZ_LOAD_ERROR(ERR_FILENOTFOUND);
    contentStream = new (std::nothrow) CPZFile();
    if (contentStream == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    CPZFile *s = contentStream;
    if (s->FLReadOpen(instance, path) == 0)
        return LoadCabinetErrorCleanup(&contentStream, ERR_FILENOTFOUND);
    s->FMInit(nullptr, 0);
    char magic[kPackageMagicSize];
    s->FLReadBuff(magic, kPackageMagicSize);
    if (s->FLEof() != 0 || memcmp(magic, kPackageMagic, kPackageMagicSize) != 0)
        return LoadCabinetErrorCleanup(&contentStream, ERR_FILETYPEERROR);
    // Three header integers are stepped over without being checked.
    for (int i = 0; i < 3; ++i) s->FLReadInt();
    if (s->FLReadByte() != kPackageMark || s->FLEof() != 0)
        return LoadCabinetErrorCleanup(&contentStream, ERR_FILETYPEERROR);
    // The length of the compressed body. From here the body is read through the inflating mode,
    // and the tag readers see only unpacked data.
    const int32_t length = s->FLReadInt();
    if (s->FLEof() != 0 || length <= 0 ||
        s->FMEnterUncompressMode(length, ZLibEndCallback, this) != 0)
        return LoadCabinetErrorCleanup(&contentStream, ERR_FILEREAD);
    // The default score name is the package's file name.
    snprintf(workPath, sizeof workPath, "%s", name);
    // A second copy of the name, used to set workPath again after the body is read, because
    // installPackage derives the default score name from it.
    char fileName[kPzProjectNameSize];
    snprintf(fileName, sizeof fileName, "%s", name);
    Package package;
    int32_t r = readPackageBody(&package);
    // The stream is dropped before the result is looked at, so contentStream is free again for the
    // next package whether or not the body was read well. Installing works from memory only.
    dropStream();
    if (r == ERR_OK) {
        snprintf(workPath, sizeof workPath, "%s", fileName);
        r = installPackage(&package, changed);
    }
    // Needed on both paths: after a failed read it frees the partly filled package, and after
    // installing it frees the maps, the lists and any leftovers.
    releasePackage(&package);
    return r;
}
