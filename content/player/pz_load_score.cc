// Scores and tracks of a project body, and the element blocks of a track: the score block with
// its labels and frame kinds, each track's records, the per-frame element array its type implies,
// and the readers that fill those elements (3D keys with easing and splines, 2D positions, sizes,
// angles and flags, event numbers and values, material keys, transforms and the script track).
// Every run, index and count is checked against the array it would write before anything is
// written.
#include <cstring>
#include <utility>
#include <vector>

#include "content/player/pz_load_util.h"

namespace {

// Closes a score, a track, a 3D key block and a material block alike. Each reader stops at its own
// 255, so a nested block ends without ending the record around it.
constexpr int kRecordEnd = 255;
// Has the same value as tag 32, which opens a track inside a score. The level being read decides
// the meaning: LoadMultiScore takes it as a score, LoadScore as a track.
constexpr int kScoreMark = 0x20;

}  // namespace

// Reads one ignored byte, a count and that many bytes. With a null out the block is consumed and
// dropped, which LoadTrack uses for tag 36. With a count of 0, *out and *size stay as they were,
// so callers set size to 0 beforehand.
int32_t CPlayer::LoadByteArray(uint8_t **out, int *size) {
    CPZFile *s = contentStream;
    s->FMReadByte();
    int32_t n = 0;
    if (int32_t r = readCount(&n); r != ERR_OK) return r;
    if (out == nullptr || n == 0) {
        s->FMReadBuff(nullptr, n);
        return ERR_OK;
    }
    // One byte more than the count is allocated, so a zero follows the data. *size leaves that
    // byte out: a block of 5 bytes gets 6 bytes of memory and a size of 5.
    uint8_t *bytes = pzload::zeroedArray<uint8_t>(int64_t{n} + 1);
    if (bytes == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    s->FMReadBuff(bytes, n);
    // The old array goes only after its replacement has been allocated, so a failed allocation
    // leaves the caller's pointer and size as they were.
    free(*out);
    *out = bytes;
    *size = n;
    return ERR_OK;
}

// Fills the scores array in stream order until the 0xFF mark. Fewer scores than scoreCount are
// accepted; one more is refused before its slot is touched.
int32_t CPlayer::LoadMultiScore() {
    for (int32_t next = 0;;) {
        int mark = 0;
        if (int32_t r = readTag(&mark); r != ERR_OK) return r;
        if (mark == 0xFF) return ERR_OK;
        if (mark != kScoreMark) return PZ_LOAD_ERROR(ERR_FILEID);
        if (next >= scoreCount) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        SCORE *score = &scores[next++];
        // This must come before the memset, which would otherwise wipe the pointers to memory the
        // score still owns. The zeroed state matters to LoadScore too: null tracks and zero counts
        // mean that nothing has been read yet.
        ReleaseScore(score);  // a score given again starts over
        memset(score, 0, sizeof *score);
        if (int32_t r = LoadScore(score); r != ERR_OK) return r;
    }
}

// Runs one tag loop per score. The track count (tag 16) must come before the first track (tag 32),
// because trackCount is 0 until then and a track would be refused.
int32_t CPlayer::LoadScore(SCORE *score) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 16: {
                int32_t n = s->FMReadInt();
                PZ_LOAD_STATE();
                // A non-null tracks pointer marks the count as already given. A second count is
                // refused, since it would replace the array that holds the loaded tracks.
                if (n < 0 || score->tracks != nullptr) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // The extra entry keeps the request above zero bytes, so a score with no tracks
                // still gets an array and the check for a repeated count works for it too.
                score->tracks = pzload::zeroedArray<TRACK>(int64_t{n} + 1);
                if (score->tracks == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                score->trackCount = n;
                break;
            }
            case 17:
                result = readOwnedText(&score->name);
                break;
            case 32: {
                // With a trackCount of 2, tracks 0 and 1 are loaded and a third tag 32 is refused
                // before it can write past the tracks that were announced.
                if (score->tracksLoaded >= score->trackCount) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // The track is counted before it is read, so tracksLoaded includes one whose
                // loading fails halfway. LoadTrack needs the number to check the parent, and
                // raises the score's length through the last argument.
                int number = score->tracksLoaded++;
                result = LoadTrack(&score->tracks[number], number, &score->length);
                break;
            }
            case 33: {
                int size = 0;
                result = LoadByteArray(&score->frameKinds, &size);
                // An empty second block keeps the old array but sets frameKindCount to 0, because
                // size starts at 0 and LoadByteArray leaves it alone.
                if (result == ERR_OK && score->frameKinds != nullptr) score->frameKindCount = size;
                break;
            }
            case 34:
                result = LoadScoreLabel(score);
                break;
            case 128:
                score->scoreFlags = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 216:
                // Both values are dropped, but they must be read so that the next tag is found in
                // the right place.
                s->FMReadInt();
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

// Builds a table of names indexed by frame. Each entry in the stream is an integer, a text and a
// frame number, and an integer of -1 in the first place ends the list. The table is sized by the
// score length known so far, which the tracks read earlier have set.
int32_t CPlayer::LoadScoreLabel(SCORE *score) {
    CPZFile *s = contentStream;
    // A second label list replaces the first.
    for (int32_t i = 0; i < score->labelCount; ++i) free(score->labels[i]);
    pzload::release(score->labels);
    score->labelCount = 0;
    score->labels = pzload::zeroedArray<char *>(int64_t{score->length} + 1);
    if (score->labels == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    // The table's size is kept apart from the score's length, because a track read later can still
    // raise the length without resizing the table.
    score->labelCount = score->length + 1;

    std::vector<std::pair<int32_t, char *>> beyond;  // labels past the score's length
    // Names in beyond belong to this function until they are moved into the table. Each early
    // return inside the loop, and the failed allocation after it, must call this first or the
    // names leak.
    auto dropBeyond = [&beyond]() {
        for (auto &label : beyond) free(label.second);
        beyond.clear();
    };
    for (;;) {
        // Only a -1 ends the list normally, so the stream state is tested on each pass. It is done
        // by hand here because the waiting names have to be freed before returning.
        if (int32_t state = streamState(); state != ERR_OK) {
            dropBeyond();
            return PZ_LOAD_ERROR(state);
        }
        if (s->FMReadInt() == -1) break;
        char *name = nullptr;
        if (int32_t r = readOwnedText(&name); r != ERR_OK) {
            dropBeyond();
            return r;
        }
        int32_t frame = s->FMReadInt();
        // A label with a negative frame has no slot in the table. Its name was already read and
        // allocated, so it is freed here.
        if (frame < 0) {
            free(name);
        } else if (frame < score->length) {
            // When two labels name the same frame the later one wins, and the earlier name is
            // freed first.
            free(score->labels[frame]);
            score->labels[frame] = name;
        } else {
            // A frame equal to the length also comes here. It would fit the spare slot, but the
            // score then has to grow by one frame to include it.
            beyond.emplace_back(frame, name);
        }
    }
    if (beyond.empty()) return ERR_OK;
    int32_t last = 0;
    for (auto &label : beyond) last = std::max(last, label.first);
    // With a length of 10 and late labels at frames 10 and 14, last is 14: the new table gets 16
    // slots and the length becomes 15. This keeps one spare slot after the last frame, as in the
    // first table.
    char **grown = pzload::zeroedArray<char *>(int64_t{last} + 2);
    if (grown == nullptr) {
        dropBeyond();
        return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    }
    // The copy fits because each frame in beyond is at least the old length, so last + 2 is larger
    // than the old labelCount of length + 1. Only the pointers move; the names themselves are
    // kept.
    memcpy(grown, score->labels, sizeof(char *) * static_cast<size_t>(score->labelCount));
    free(score->labels);
    score->labels = grown;
    score->labelCount = last + 2;
    for (auto &label : beyond) {
        // Two late labels can share a frame, so the slot may already hold the earlier one's name.
        free(grown[label.first]);
        grown[label.first] = label.second;
    }
    // The table owns these names now, so the list is emptied without freeing them.
    beyond.clear();
    score->length = last + 1;
    return ERR_OK;
}

// Picks the element layout from the track type and allocates one element per frame. The length
// must be known by then. With a length of 0 no array is made, and the element readers later refuse
// the track because elements is null.
int32_t CPlayer::CreateTrackObject(TRACK *t) {
    const int32_t n = t->length;
    int32_t kind = 0;
    size_t size = 0;
    switch (t->type) {
        case 0:
        case 1:
        case 7:
        case 8:
        case 10:
        case 13:
        case 16:
        case 25:
        case 26:
        case 30:
            kind = kElement3D, size = sizeof(T3DELEMENT);
            break;
        case 2:
        case 3:
        case 9:
        case 29:
            kind = kElement2D, size = sizeof(T2DELEMENT);
            break;
        case 4:
        case 5:
        case 11:
        case 12:
        case 14:
        case 17:
        case 18:
        case 20:
            kind = kElementEtc, size = sizeof(ETCELEMENT);
            break;
        case 15:
            kind = kElementMaterial, size = sizeof(MATELEMENT);
            break;
        case 21:
            // The array holds only pointers, one per frame, which start out null. LoadTransForm
            // allocates a record for the frames that have one.
            kind = kElementTransform, size = sizeof(void *);
            break;
        case 19:
            kind = kElementLightMaterial, size = sizeof(MATELEMENT);
            break;
        // This type has no elements, so elements stays null and a block that needs an element
        // array is refused.
        case 6:
            return ERR_OK;
        default:
            return PZ_LOAD_ERROR(ERR_FILEID);
    }
    t->elementKind = kind;
    if (n == 0) return ERR_OK;
    void *array = pzload::zeroed(n, size);
    if (array == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    // The array is handed to the track before its first key or values are allocated, so if those
    // allocations fail it is still reachable from the track.
    t->elements = array;
    switch (kind) {
        case kElement3D: {
            T3DELEMENT *e = static_cast<T3DELEMENT *>(array);
            // Frame 0 has a key from the start, even if the stream gives none. Other frames get
            // theirs from keyOf when a block first writes to them.
            e[0].key = pzload::zeroedArray<T3DKEY>(1);
            if (e[0].key == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            break;
        }
        case kElement2D: {
            T2DELEMENT *e = static_cast<T2DELEMENT *>(array);
            // These defaults remain on frames that the cast and flag blocks do not reach.
            for (int32_t i = 0; i < n; ++i) e[i].cast = -1, e[i].flags = 255;
            break;
        }
        case kElementEtc: {
            // A frame the number block does not reach carries no cast: the sound, cast-switch and
            // texture-number tracks act only on numbers that are not negative.
            ETCELEMENT *e = static_cast<ETCELEMENT *>(array);
            for (int32_t i = 0; i < n; ++i) e[i].number = -1;
            break;
        }
        case kElementMaterial:
        case kElementLightMaterial: {
            int v = kind == kElementMaterial ? kMaterialValues : kLightMaterialValues;
            MATELEMENT *e = static_cast<MATELEMENT *>(array);
            // Each frame with values holds two sets of v floats. In frame 0 the first set starts
            // at 1 and the second stays 0; LoadMatPos overwrites as many from the front as the
            // file stores.
            e[0].values = pzload::zeroedArray<float>(2 * v);
            if (e[0].values == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            for (int i = 0; i < v; ++i) e[0].values[i] = 1.0f;
            break;
        }
        default:
            break;
    }
    return ERR_OK;
}

// Reads a track's tags until 255. The order matters: the length (65) comes before the type (17),
// which allocates the elements, and the blocks that fill elements come after both. The track must
// arrive zeroed, because pointers and flags are tested before they are set.
int32_t CPlayer::LoadTrack(TRACK *t, int number, int *scoreLength) {
    CPZFile *s = contentStream;
    t->parentTrack = -1;  // a track without tag 16 has no parent
    bool typed = false;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        switch (tag) {
            case 16:
                t->parentTrack = s->FMReadInt();
                // Parents come before their children: the timeline walks tracks in order.
                if (t->parentTrack < -1 || t->parentTrack >= number)
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                break;
            case 17: {
                int32_t type = s->FMReadInt();
                PZ_LOAD_STATE();
                // A second type would allocate a second element array and lose the first, so it is
                // refused.
                if (typed) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                typed = true;
                // Types 9 and 10 are exchanged between file and memory: a 9 in the file becomes 10
                // and gets 3D elements, a 10 becomes 9 and gets 2D elements. Code working on
                // t->type must use the memory numbering.
                t->type = type == 9 ? 10 : type == 10 ? 9 : type;
                result = CreateTrackObject(t);
                break;
            }
            case 18:
                t->castIndex = s->FMReadInt();
                break;
            case 31:
                s->FMReadInt();
                break;
            case 32:
            case 41:
            case 45: {
                if (s->FMReadByte() != 1) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                if (tag == 32)
                    result = Load3DLocation(t);
                else
                    result = LoadTMaterial(t, tag == 41 ? kMaterialValues : kLightMaterialValues);
                break;
            }
            case 33:
                result = Load2DLocation(t);
                break;
            case 34:
                // One tag serves two layouts: cast numbers for 2D tracks, event numbers for the
                // others. LoadAttNum2 itself refuses a track that is neither.
                result = t->elementKind == kElement2D ? LoadAttNum(t) : LoadAttNum2(t);
                break;
            case 35:
                result = LoadScriptTrack(t);
                break;
            case 36:
                result = LoadByteArray(nullptr, nullptr);
                break;
            case 37:
                result = Load2DSize(t);
                break;
            case 38:
            case 39:
            case 40:
                result = LoadPointArray(t);
                break;
            case 42:
                result = LoadAlfaVal(t);
                break;
            case 43: {
                int size = 0;
                result = LoadByteArray(&t->sectorFlags, &size);
                if (result == ERR_OK && t->sectorFlags != nullptr) t->sectorFlagCount = size;
                break;
            }
            case 44:
                t->sectorMode = s->FMReadInt();
                break;
            case 46:
                result = Load2DRotate(t);
                break;
            case 48: {
                int v = s->FMReadByte();
                if (t->soundObject == nullptr) {
                    // Only tag 48 creates this block. Tags 49 to 52 fill it if it exists, so their
                    // values are kept only when they follow a 48.
                    t->soundObject = pzload::zeroedArray<TRACKLINK>(1);
                    if (t->soundObject == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                }
                t->soundObject->perSectorBones = v;
                break;
            }
            case 49: {
                int v = s->FMReadByte();
                if (t->soundObject != nullptr) t->soundObject->nodeLinked = v;
                break;
            }
            case 50:
            case 51:
            case 52: {
                // The value is read before the block is tested, so the stream stays in step even
                // when the value is dropped.
                int32_t v = s->FMReadInt();
                if (t->soundObject == nullptr) break;  // no block to go to yet
                int32_t *word = tag == 50   ? &t->soundObject->nodeIndex
                                : tag == 51 ? &t->soundObject->further
                                            : &t->soundObject->sourceTrack;
                *word = v;
                break;
            }
            case 53:
                t->trackWord = s->FMReadInt();
                break;
            case 64:
                result = readOwnedText(&t->trackName);
                break;
            case 65: {
                int32_t n = s->FMReadInt();
                PZ_LOAD_STATE();
                // The element array is made with the length: it cannot change afterwards.
                if (n < 0 || typed) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                t->length = n;
                // The score becomes as long as its longest track: lengths of 100 and then 40 leave
                // it at 100.
                if (*scoreLength < n) *scoreLength = n;
                break;
            }
            case 66:
                if (t->trackMatrix == nullptr) {
                    t->trackMatrix = pzload::zeroedArray<float>(16);
                    if (t->trackMatrix == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                }
                s->FMReadBuff(t->trackMatrix, 16 * sizeof(float));
                break;
            case 80:
            case 81:
            case 82:
                // Tags 80, 81 and 82 set bits 1, 2 and 4. A zero byte leaves the bit as it is and
                // does not clear it.
                if (s->FMReadByte() != 0) t->coordFlags |= static_cast<uint8_t>(1 << (tag - 80));
                break;
            case 83:
                result = LoadTransForm(t);
                break;
            case 86:
                t->trackByte = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 97:
                result = readIntBlock(&t->trackData, &t->trackDataCount);
                break;
            case 208:
                s->FMReadInt();
                // Marks the whole track as filled, whatever the blocks covered; the integer that
                // comes with the tag is not used.
                if (t->elementCount < t->length) t->elementCount = t->length;
                break;
            case 217:
                s->FMReadInt();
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

// ---------------------------------------------------------------------------------------------
// Element blocks

T3DKEY *CPlayer::keyOf(TRACK *t, int element) {
    T3DELEMENT *e = static_cast<T3DELEMENT *>(t->elements) + element;
    if (e->key == nullptr) e->key = pzload::zeroedArray<T3DKEY>(1);
    return e->key;
}

// Bits for elements 0 to covered - 1, most significant bit of each byte first: all of them
// (component -1, visibility) or only those whose key has the component (land flags).
int32_t CPlayer::readBits(TRACK *t, int covered, int component) {
    T3DELEMENT *e = static_cast<T3DELEMENT *>(t->elements);
    // Starting with 8 bits used makes the first needed bit fetch a byte. If no element needs a
    // bit, nothing is read.
    int byte = 0, used = 8;
    for (int i = 0; i < covered; ++i) {
        if (component >= 0 &&
            (e[i].key == nullptr || (e[i].key->components & (1 << component)) == 0))
            continue;
        if (used == 8) {
            PZ_LOAD_STATE();
            byte = contentStream->FMReadByte();
            used = 0;
        }
        bool set = (byte & (0x80 >> used++)) != 0;
        if (!set) continue;
        if (component < 0)
            e[i].motionFlags |= 0x80;
        else
            e[i].key->components |= static_cast<uint8_t>(8 << component);
    }
    return ERR_OK;
}

// Keys come as pairs of skip and run, and the pairs must add up to exactly covered. With covered
// at 10, the pair 3, 2 fills frames 3 and 4, and the pair 5, 0 then ends the block.
int32_t CPlayer::readKeyRuns(TRACK *t, int covered, int component) {
    for (int32_t at = 0; at < covered;) {
        PZ_LOAD_STATE();
        int32_t skip = ReadIntPack();
        int32_t run = ReadIntPack();
        // The sum is taken in 64 bits so that two large counts cannot wrap round to a small number
        // and pass the test.
        if (skip < 0 || run < 0 || int64_t{at} + skip + run > covered)
            return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        at += skip;
        for (int32_t j = 0; j < run; ++j, ++at) {
            PZ_LOAD_STATE();
            T3DKEY *key = keyOf(t, at);
            if (key == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            key->components |= static_cast<uint8_t>(1 << component);
            _GLVECTOR *v = component == 0   ? &key->position
                           : component == 1 ? &key->rotation
                                            : &key->scale;
            LoadVector(v);
            // A quaternion key has a fourth float in the stream. Tag 144 must therefore come
            // before the rotation keys, or the float would be left unread and shift what follows.
            if (component == 1 && t->quaternionKeys) key->rotationW = contentStream->FMReadFloat();
        }
    }
    return ERR_OK;
}

// Uses the same skip and run pairs as the keys, but a run of 0 ends the block at once, so the
// pairs need not reach covered.
int32_t CPlayer::readEasingRuns(TRACK *t, int covered, int component) {
    for (int32_t at = 0; at < covered;) {
        PZ_LOAD_STATE();
        int32_t skip = ReadIntPack();
        int32_t run = ReadIntPack();
        if (run == 0) break;
        if (skip < 0 || run < 0 || int64_t{at} + skip + run > covered)
            return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        at += skip;
        for (int32_t j = 0; j < run; ++j, ++at) {
            PZ_LOAD_STATE();
            T3DKEY *key = keyOf(t, at);
            if (key == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            EASING *easing = component == 0   ? &key->positionEasing
                             : component == 1 ? &key->rotationEasing
                                              : &key->scaleEasing;
            easing->type = static_cast<uint8_t>(contentStream->FMReadByte());
            easing->mode = static_cast<uint8_t>(contentStream->FMReadByte());
            easing->parameter = contentStream->FMReadFloat();
            // Easing of type 0 is stored but not flagged. A key created here also gets no presence
            // bit in components, since only readKeyRuns sets that.
            if (easing->type != 0) key->keyInterp |= static_cast<uint8_t>(1 << component);
        }
    }
    return ERR_OK;
}

// Unlike the runs, each entry names its own frame. Entries come in counted groups and a group
// count of 0 ends the block: 2, two entries, 1, one entry, 0 gives three splines.
int32_t CPlayer::readSplineGroups(TRACK *t, int covered, int component) {
    for (;;) {
        PZ_LOAD_STATE();
        int32_t group = ReadIntPack();
        if (group == 0) return ERR_OK;
        if (group < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        for (int32_t g = 0; g < group; ++g) {
            PZ_LOAD_STATE();
            int32_t at = ReadIntPack();
            if (at < 0 || at >= covered) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
            T3DKEY *key = keyOf(t, at);
            if (key == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            // The three components of a key share one spline record, so it is allocated by
            // whichever comes first and kept for the others.
            if (key->spline == nullptr) key->spline = pzload::zeroedArray<T3DSPLINE>(1);
            if (key->spline == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            key->keyInterp |= static_cast<uint8_t>(kKeySplinePosition << component);
            T3DSPLINEPART *part = component == 0   ? &key->spline->position
                                  : component == 1 ? &key->spline->rotation
                                                   : &key->spline->scale;
            // An entry holds two control points of three floats each, 6 in all, or 8 for a
            // quaternion rotation, where each point has a fourth.
            for (float *point : {part->control1, part->control2}) {
                for (int i = 0; i < 3; ++i) point[i] = contentStream->FMReadFloat();
                if (component == 1 && t->quaternionKeys) point[3] = contentStream->FMReadFloat();
            }
        }
    }
}

// Reads the blocks of a 3D track. Tag 16 must come first, because each block after it is bounded
// by covered; -1 means it has not been given, and a record that ends without it is refused.
int32_t CPlayer::Load3DLocation(TRACK *t) {
    CPZFile *s = contentStream;
    if (t->elementKind != kElement3D || t->elements == nullptr)
        return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    int32_t covered = -1;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        if (tag == kRecordEnd) return covered >= 0 ? ERR_OK : PZ_LOAD_ERROR(ERR_FILEFORMAT);
        if (covered < 0 && tag != 16) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        int32_t result = ERR_OK;
        switch (tag) {
            case 16:
                covered = s->FMReadInt();
                PZ_LOAD_STATE();
                if (covered < 0 || covered > t->length) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                if (t->elementCount < covered) t->elementCount = covered;
                break;
            case 144: {
                int32_t r = s->FMReadInt();
                t->rotationMode = static_cast<uint16_t>(r);
                // The low three bits must all be set: 7 and 15 select quaternions, 3 does not. The
                // flag changes how many floats rotation keys and splines take from the stream.
                t->quaternionKeys = (r & 7) == 7 ? 1 : 0;
                break;
            }
            case 32:
                result = readBits(t, covered, -1);
                break;
            case 33:
            case 34:
            case 35:
                result = readBits(t, covered, tag - 33);
                break;
            case 48:
            case 49:
            case 50:
                result = readKeyRuns(t, covered, tag - 48);
                break;
            case 64:
            case 65:
            case 66:
                result = readEasingRuns(t, covered, tag - 64);
                break;
            case 67:
            case 68:
            case 69:
                result = readSplineGroups(t, covered, tag - 67);
                break;
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (result != ERR_OK) return result;
    }
}

// The count of a per-frame block (after its ignored byte); refuses a negative count, a block
// that does not fit the track's element kind or meets no array, and, with `bounded`, a count
// above the track's length.
int32_t CPlayer::frameBlockCount(TRACK *t, int32_t kind, bool bounded, int32_t *n) {
    contentStream->FMReadByte();
    *n = contentStream->FMReadInt();
    PZ_LOAD_STATE();
    // Without bounded, the count may exceed the length, and the caller must then test each index
    // before writing while still reading the surplus values.
    if (*n < 0 || t->elementKind != kind || t->elements == nullptr || (bounded && *n > t->length))
        return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    return ERR_OK;
}

// Raises the element count to n, never past the array.
static void raiseElementCount(TRACK *t, int32_t n) {
    if (n > t->length) n = t->length;
    if (t->elementCount < n) t->elementCount = n;
}

// With 3 positions for a track of 2 frames, the third is read and dropped, which keeps the next
// tag in place. Among the 2D readers, this one alone raises elementCount.
int32_t CPlayer::Load2DLocation(TRACK *t) {
    int32_t n;
    if (int32_t r = frameBlockCount(t, kElement2D, false, &n); r != ERR_OK) return r;
    T2DELEMENT *e = static_cast<T2DELEMENT *>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        int32_t x = contentStream->FMReadInt(), y = contentStream->FMReadInt();
        if (i < t->length) e[i].x = static_cast<int16_t>(x), e[i].y = static_cast<int16_t>(y);
    }
    raiseElementCount(t, n);
    return ERR_OK;
}

// Follows the pattern of the positions but leaves elementCount alone, so sizes by themselves do
// not make frames count as filled.
int32_t CPlayer::Load2DSize(TRACK *t) {
    int32_t n;
    if (int32_t r = frameBlockCount(t, kElement2D, false, &n); r != ERR_OK) return r;
    T2DELEMENT *e = static_cast<T2DELEMENT *>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        int32_t w = contentStream->FMReadInt(), h = contentStream->FMReadInt();
        if (i < t->length)
            e[i].width = static_cast<int16_t>(w), e[i].height = static_cast<int16_t>(h);
    }
    return ERR_OK;
}

int32_t CPlayer::Load2DRotate(TRACK *t) {
    int32_t n;
    if (int32_t r = frameBlockCount(t, kElement2D, false, &n); r != ERR_OK) return r;
    T2DELEMENT *e = static_cast<T2DELEMENT *>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        float angle = contentStream->FMReadFloat();
        if (i < t->length) e[i].angle = angle;
    }
    return ERR_OK;
}

int32_t CPlayer::LoadAlfaVal(TRACK *t) {
    int32_t n;
    if (int32_t r = frameBlockCount(t, kElement2D, false, &n); r != ERR_OK) return r;
    T2DELEMENT *e = static_cast<T2DELEMENT *>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        // Flags take a word in the stream, where the other 2D values take an integer or a float.
        int flags = contentStream->FMReadWord();
        if (i < t->length) e[i].flags = static_cast<uint16_t>(flags);
    }
    return ERR_OK;
}

int32_t CPlayer::LoadAttNum(TRACK *t) {
    int32_t n;
    // The count is bounded here, so the loop can write without testing each index.
    if (int32_t r = frameBlockCount(t, kElement2D, true, &n); r != ERR_OK) return r;
    T2DELEMENT *e = static_cast<T2DELEMENT *>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        e[i].cast = static_cast<int16_t>(contentStream->FMReadInt());
    }
    return ERR_OK;
}

int32_t CPlayer::LoadAttNum2(TRACK *t) {
    int32_t n;
    if (int32_t r = frameBlockCount(t, kElementEtc, true, &n); r != ERR_OK) return r;
    ETCELEMENT *e = static_cast<ETCELEMENT *>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        e[i].number = static_cast<int16_t>(contentStream->FMReadInt());
    }
    raiseElementCount(t, n);
    return ERR_OK;
}

// Tags 38, 39 and 40 all end up here and write the same two fields, so a later block replaces the
// values of an earlier one for the frames it covers.
int32_t CPlayer::LoadPointArray(TRACK *t) {
    int32_t n;
    if (int32_t r = frameBlockCount(t, kElementEtc, true, &n); r != ERR_OK) return r;
    ETCELEMENT *e = static_cast<ETCELEMENT *>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        e[i].value1 = contentStream->FMReadInt();
        e[i].value2 = contentStream->FMReadInt();
    }
    raiseElementCount(t, n);
    return ERR_OK;
}

// Gives each frame either a record of its own or a null slot. elementCount is not changed here.
int32_t CPlayer::LoadTransForm(TRACK *t) {
    CPZFile *s = contentStream;
    int32_t n;
    if (int32_t r = frameBlockCount(t, kElementTransform, false, &n); r != ERR_OK) return r;
    TRANSFORMRECORD **slots = static_cast<TRANSFORMRECORD **>(t->elements);
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        int lead = s->FMReadByte();
        TRANSFORMRECORD record = {};
        if (lead != 255) {
            // The byte already read is the top byte of the value: a lead of 1 with 0x000203 from
            // the next three gives 0x01000203. A lead of 255 means no record and is followed
            // directly by the next frame.
            record.value = static_cast<int32_t>(static_cast<uint32_t>(lead) << 24 |
                                                static_cast<uint32_t>(s->FMRead3Byte()));
            record.word = s->FMReadInt();
            record.first = s->FMReadFloat();
            record.second = s->FMReadFloat();
            record.count = s->FMReadByte();
            for (int32_t k = 0; k < record.count; ++k) {
                float v = s->FMReadFloat();
                // Floats above the limit are still read to stay in step, but not stored. count
                // keeps the number from the file, not the number stored.
                if (k < kTransformFloats) record.values[k] = v;
            }
        }
        if (i >= t->length) continue;  // frames past the track are read and dropped
        // The old record is released before the test for 255, so a repeated block can also empty a
        // frame.
        pzload::release(slots[i]);
        if (lead == 255) continue;
        slots[i] = pzload::zeroedArray<TRANSFORMRECORD>(1);
        if (slots[i] == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
        *slots[i] = record;
    }
    return ERR_OK;
}

// Fills a table that is separate from the elements, so it needs neither a length nor a certain
// track type. A new block replaces the old table, and an empty one just removes it.
int32_t CPlayer::LoadScriptTrack(TRACK *t) {
    CPZFile *s = contentStream;
    s->FMReadByte();
    int32_t n = 0;
    if (int32_t r = readCount(&n); r != ERR_OK) return r;
    pzload::release(t->scriptTable);
    t->scriptCount = 0;
    if (n == 0) return ERR_OK;
    // One zero entry follows the numbers and is not counted in scriptCount.
    int16_t *table = pzload::zeroedArray<int16_t>(int64_t{n} + 1);
    if (table == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    t->scriptTable = table;
    t->scriptCount = n;
    for (int32_t i = 0; i < n; ++i) {
        PZ_LOAD_STATE();
        table[i] = static_cast<int16_t>(s->FMReadInt());
    }
    return ERR_OK;
}

// Expects tag 16 (frames), then tag 17 (floats stored per frame), then tag 48 with the values.
// valuesPerKey chooses between material and light material, and must match the kind the track was
// created with.
int32_t CPlayer::LoadTMaterial(TRACK *t, int valuesPerKey) {
    CPZFile *s = contentStream;
    int32_t kind = valuesPerKey == kMaterialValues ? kElementMaterial : kElementLightMaterial;
    if (t->elementKind != kind || t->elements == nullptr) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    int32_t covered = -1, stored = -1;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        if (tag == kRecordEnd) return covered >= 0 ? ERR_OK : PZ_LOAD_ERROR(ERR_FILEFORMAT);
        if (covered < 0 && tag != 16) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        switch (tag) {
            case 16:
                if (int32_t r = readCount(&covered); r != ERR_OK) return r;
                break;
            case 17:
                stored = s->FMReadInt();
                PZ_LOAD_STATE();
                // Each frame's array has room for two sets, so this limit keeps the raw read in
                // LoadMatPos inside it.
                if (stored < 0 || stored > 2 * valuesPerKey) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                break;
            case 48: {
                // The frame count is compared with the track's length only here, just before it is
                // used to index the elements.
                if (stored < 0 || covered > t->length) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                if (t->elementCount < covered) t->elementCount = covered;
                if (int32_t r = LoadMatPos(t, covered, stored, valuesPerKey); r != ERR_OK) return r;
                break;
            }
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
    }
}

// Uses the skip and run pairs of readKeyRuns, with a block of floats for each frame in a run. Its
// caller has already limited covered and stored.
int32_t CPlayer::LoadMatPos(TRACK *t, int covered, int stored, int valuesPerKey) {
    MATELEMENT *e = static_cast<MATELEMENT *>(t->elements);
    for (int32_t at = 0; at < covered;) {
        PZ_LOAD_STATE();
        int32_t skip = ReadIntPack();
        int32_t run = ReadIntPack();
        if (skip < 0 || run < 0 || int64_t{at} + skip + run > covered)
            return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        at += skip;
        for (int32_t j = 0; j < run; ++j, ++at) {
            PZ_LOAD_STATE();
            if (e[at].values == nullptr)
                e[at].values = pzload::zeroedArray<float>(2 * valuesPerKey);
            if (e[at].values == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            // Only the first stored floats are replaced: with stored at 4, 16 bytes are read. The
            // rest keep their earlier values, which are 0 in a new array.
            contentStream->FMReadBuff(e[at].values, stored * static_cast<int>(sizeof(float)));
        }
    }
    return ERR_OK;
}
