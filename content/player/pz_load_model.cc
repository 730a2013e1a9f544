// Model casts: the model record with its vertex and polygon arrays, its sectors with their
// texture slots, the sector geometry blocks, and sector files that replace a sector's geometry at
// run time. Every array is checked against its count, and every index against what it indexes,
// when the model or block ends: the stage reads them without checks of its own.
#include <cstring>
#include <memory>

#include "content/player/pz_load_util.h"

namespace {

// 255 closes whichever record is open: the model, a slot group inside it, or a sector's geometry
// block. LoadModel loops over tagged records with cursors on the current sector and its slots, and
// hands tag 241 to LoadModelDataV2, which loops the same way up to its own 255 and then gives
// control back. The model's end goes through finishModel, which compares what was allocated with
// the final counts. ChangeModelSector runs the same block reader on a separate file and lends it
// contentStream meanwhile.
constexpr int kRecordEnd = 255;
// 0xF1 is 241, the tag that opens a geometry block inside a model. A sector file is therefore such
// a block on its own: this byte, then records up to 255.
constexpr int kSectorFileMark = 0xF1;
// Starting light mask of a model and of each new sector, in force until tag 158 or tag 179 gives
// another.
constexpr uint32_t kAllViewports = 0x01010101u;

// Covers the arrays a geometry block allocates through readArray. The counts and byte sizes beside
// them keep their values, so a sector that lives on after this call needs them reset too.
void freeSectorGeometry(SECTDATA *s) {
    pzload::release(s->geoPositions);
    pzload::release(s->geoIndices);
    pzload::release(s->geoNormals);
    pzload::release(s->geoFaceNormals);
    for (UVCORD *&uv : s->geoUV) pzload::release(uv);
    pzload::release(s->geoBytes);
    pzload::release(s->weights);
}

// Null is accepted because a sector table whose filling ran out of memory ends in a null entry
// that sectorCount already includes.
void freeSector(SECTDATA *s) {
    if (s == nullptr) return;
    freeSectorGeometry(s);
    pzload::release(s->floats);
    for (TEXSLOT *&slot : s->slots) pzload::release(slot);
    pzload::release(s->bindMatrix);
    pzload::release(s->name);
    free(s);
}

// Only the fields whose starting value is not zero are set here. They hold when the file leaves
// out the matching tag, for instance 180 and 182 for the two useModel settings.
SECTDATA *newSector() {
    SECTDATA *s = pzload::zeroedArray<SECTDATA>(1);
    if (s == nullptr) return nullptr;
    s->lightMask = kAllViewports;
    s->useModelLightMask = 1;
    s->drawDistance = 1.0f;
    s->useModelDistance = 1;
    s->vertexColorWord = 1;
    return s;
}

// count elements of T read from the stream into a fresh array of count + 1, which replaces *out.
template <typename T>
bool readArray(CPZFile *s, T **out, int64_t count, size_t unit = sizeof(T)) {
    // One spare zeroed element follows the data, so a count of 0 still asks for a real array. Ten
    // elements of 4 bytes ask for 44 bytes and read 40.
    T *made = static_cast<T *>(pzload::zeroed(count * static_cast<int64_t>(unit) + unit, 1));
    if (made == nullptr) return false;
    // True means only that the memory was there. A short read is not reported here; it shows at
    // the caller's next check of the stream state, normally the one that opens readTag.
    s->FMReadBuff(made, static_cast<int>(count * static_cast<int64_t>(unit)));
    // The old array goes only once the new one is made, so a repeated tag replaces its array
    // without a leak, and a failed allocation leaves *out as it was.
    free(*out);
    *out = made;
    return true;
}

}  // namespace

// Frees what the model owns but not the record m itself. It also has to cope with a model whose
// load stopped halfway, where some arrays were never made.
void DeleteModel(MODELDATA *m) {
    pzload::release(m->vertices);
    pzload::release(m->polygons);
    pzload::release(m->polygonSectors);
    // The null test covers a model that never reached tag 21 and so has no sector table.
    for (int32_t i = 0; m->sectors != nullptr && i < m->sectorCount; ++i) freeSector(m->sectors[i]);
    pzload::release(m->sectors);
    m->sectorCount = 0;
    for (UVCORD *&uv : m->uvSets) pzload::release(uv);
    pzload::release(m->mergeFlags);
    pzload::release(m->vertexColors);
    pzload::release(m->polygonWords);
    pzload::release(m->matrix);
    pzload::release(m->name);
    pzload::release(m->table);
}

// Fills sd from tagged records until 255. The records may come in any order, because each array's
// size is kept beside it and compared with the counts only at the end. After an error, whatever
// was read stays in sd for its owner to free.
int32_t CPlayer::LoadModelDataV2(SECTDATA *sd) {
    CPZFile *s = contentStream;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t n = 0;
        bool ok = true;
        switch (tag) {
            case 1:
            case 2:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                (tag == 1 ? sd->geoVertexCount : sd->geoPolygonCount) = n;
                break;
            case 3:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                // n is a length in bytes here, not a number of vertices, and it is kept as such
                // for the end check. Ten vertices need 120 bytes.
                ok = readArray(s, reinterpret_cast<uint8_t **>(&sd->geoPositions), n);
                sd->geoPositionBytes = ok ? n : 0;
                break;
            case 4:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                // The indices are 16 bits wide, so an odd byte length would cut the last one in
                // half. A length of 24 gives 12 indices.
                if (n % 2 != 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                ok = readArray(s, &sd->geoIndices, n / 2);
                sd->geoIndexCount = ok ? n / 2 : 0;
                break;
            case 5:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                ok = readArray(s, reinterpret_cast<uint8_t **>(&sd->geoNormals), n);
                sd->geoNormalBytes = ok ? n : 0;
                break;
            case 6:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                ok = readArray(s, reinterpret_cast<uint8_t **>(&sd->geoFaceNormals), n);
                // A face normal takes 12 bytes, so 36 bytes count as 3 and a remainder would not
                // be counted.
                sd->geoFaceNormalCount = ok ? n / 12 : 0;
                break;
            case 7: {
                int k = s->FMReadByte();
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                // The set number comes before the size in the stream but is tested after
                // readCount, so a stream that ended here reports its own state first. The test
                // must still come before k is used as an index.
                if (k < 0 || k > 2) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                ok = readArray(s, reinterpret_cast<uint8_t **>(&sd->geoUV[k]), n);
                sd->geoUVBytes[k] = ok ? n : 0;
                break;
            }
            case 8:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                ok = readArray(s, reinterpret_cast<uint8_t **>(&sd->weights), n);
                sd->weightCount = ok ? n / 4 : 0;
                break;
            case 9:
                for (_GLVECTOR &v : sd->geoBounds) LoadVector(&v);
                break;
            case 10:
                // Bit 1 changes how many indices the end check asks for: one per polygon instead
                // of three. Bit 2, from tag 11, is stored but plays no part in that check.
                sd->stripFlags |= 1;
                break;
            case 11:
                sd->stripFlags |= 2;
                break;
            case 12:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                ok = readArray(s, &sd->geoBytes, n);
                sd->geoByteCount = ok ? n : 0;
                break;
            case kRecordEnd: {
                // What the stage reads: positions, normals and coordinates per vertex, and the
                // indices (one per polygon for a strip, else three) below the vertex count.
                int64_t vertices = sd->geoVertexCount;
                // The sums are made in 64 bits because a count fits in int32 while its byte size
                // may not: 200,000,000 vertices need 2,400,000,000 bytes. Without the strip bit, 4
                // polygons need 12 indices.
                int64_t needed =
                    (sd->stripFlags & 1) ? sd->geoPolygonCount : int64_t{3} * sd->geoPolygonCount;
                // An array that was never sent passes, but one that was sent empty does not pass
                // once there are vertices. With 10 vertices, positions and normals need 120 bytes
                // each and a coordinate set needs 80.
                bool fits =
                    (sd->geoPositions == nullptr || sd->geoPositionBytes >= 12 * vertices) &&
                    (sd->geoNormals == nullptr || sd->geoNormalBytes >= 12 * vertices);
                for (int k = 0; k < 3; ++k)
                    fits = fits && (sd->geoUV[k] == nullptr || sd->geoUVBytes[k] >= 8 * vertices);
                // Unlike the other arrays, indices are not optional: as soon as there is a polygon
                // they must be present and long enough.
                if (sd->geoPolygonCount > 0)
                    fits = fits && sd->geoIndices != nullptr && sd->geoIndexCount >= needed;
                // Each stored index is tested, including those beyond the number needed. With 10
                // vertices the highest index allowed is 9.
                for (int32_t i = 0; fits && sd->geoIndices != nullptr && i < sd->geoIndexCount; ++i)
                    fits = sd->geoIndices[i] < vertices;
                if (!fits) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                return ERR_OK;
            }
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        // ok turns false only when readArray could not get its memory, so the cases share this one
        // exit.
        if (!ok) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    }
}

namespace {

// The polygon list: per polygon its corner count, then that many vertex indices, filling the
// list's word count exactly.
template <typename T>
bool polygonListFits(const T *list, int64_t words, int64_t polygons, int64_t vertices) {
    // at counts words already used. For 3 0 1 2 4 0 2 3 1 with 2 polygons and 4 vertices, the
    // first polygon moves it from 0 to 4 and the second to 9, which equals the word count, so the
    // list fits.
    int64_t at = 0;
    for (int64_t p = 0; p < polygons; ++p) {
        if (at >= words) return false;
        int64_t corners = static_cast<int64_t>(list[at++]);
        // Comparing the corner count with the words left, before any is read, keeps the inner loop
        // inside the list. A 32-bit list can also hold a negative count, which the first half
        // refuses.
        if (corners < 1 || corners > words - at) return false;
        for (int64_t c = 0; c < corners; ++c) {
            int64_t index = static_cast<int64_t>(list[at++]);
            if (index < 0 || index >= vertices) return false;
        }
    }
    // Words left over after the last polygon mean that the counts and the list disagree, so they
    // are refused as well.
    return at == words;
}

}  // namespace

// Reads one model record into m. Order matters: arrays take their length from the counts of tags
// 16 to 18 as they stand at that moment, tag 21 must make the sectors before tag 19 steps to one,
// and tag 254 must precede the polygon list. After an error m keeps what was read so far.
int32_t CPlayer::LoadModel(MODELDATA *m) {
    CPZFile *s = contentStream;
    m->lightMask = kAllViewports;
    m->drawDistance = 1.0f;
    // What each array was made to hold, and the index width of the polygon list as made.
    int64_t madeVertices = 0, madePolygonWords = 0, madeSectorNumbers = 0, madeMerge = 0;
    int64_t madeColors = 0, madePolygonInts = 0;
    int listWidth = 0;
    // Starts at -1 so that the first tag 19 moves to sector 0.
    int32_t current = -1;       // the current sector
    // slot and second only point at records that belong to a sector's slots array. They must be
    // cleared whenever that record is freed or another sector begins.
    TEXSLOT *slot = nullptr;    // the current slot
    bool group = false;         // a slot group is open
    TEXSLOT *second = nullptr;  // the second slot
    auto sector = [&]() -> SECTDATA * {
        return current >= 0 && m->sectors != nullptr ? m->sectors[current] : nullptr;
    };
    // A new zeroed slot record in slot k of the current sector; what it replaces goes.
    auto putSlot = [&](int k) -> TEXSLOT * {
        // The caller must already know that there is a sector. Tags 184 and 192 get this from the
        // sectorTag test, and tag 128 tests it itself.
        SECTDATA *sd = sector();
        TEXSLOT *made = pzload::zeroedArray<TEXSLOT>(1);
        if (made == nullptr) return nullptr;
        // A cursor on the record about to be freed would be left dangling. If tag 184 opened slot
        // 1 and tag 192 then replaces slot 1, slot becomes null here instead of pointing at freed
        // memory.
        if (sd->slots[k] == slot) slot = nullptr;
        if (sd->slots[k] == second) second = nullptr;
        free(sd->slots[k]);
        sd->slots[k] = made;
        return made;
    };
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        // Tags of the current sector before the first 19 have nowhere to go.
        bool sectorTag = tag == 24 || tag == 26 || (tag >= 112 && tag <= 116) || tag == 129 ||
                         tag == 131 || (tag >= 144 && tag <= 149) || tag == 151 ||
                         (tag >= 177 && tag <= 182) || tag == 184 || tag == 189 || tag == 190 ||
                         tag == 191 || tag == 192 || tag == 241 || tag == 252;
        // The cases for these tags use sd without a test, so a new case that does the same has to
        // be added to the list above.
        if (sectorTag && sector() == nullptr) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
        SECTDATA *sd = sector();
        int32_t n = 0;
        bool ok = true;
        switch (tag) {
            case 16:
                if (int32_t r = readCount(&m->vertexCount); r != ERR_OK) return r;
                break;
            case 17:
                if (int32_t r = readCount(&m->polygonCount); r != ERR_OK) return r;
                break;
            case 18:
                if (int32_t r = readCount(&m->indexCount); r != ERR_OK) return r;
                break;
            case 19:
                // Tag 19 needs the table from tag 21 and may come at most once per sector in it.
                // With 3 sectors the fourth is refused.
                if (m->sectors == nullptr || current + 1 >= m->sectorCount)
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                sd = m->sectors[++current];
                sd->alphaTexture = -1;
                sd->lastWord = -1;
                // Without this, slot tags sent before the new sector has a slot would still write
                // into the sector before it.
                slot = second = nullptr;
                group = false;
                break;
            case 20:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                m->uvCount = n;
                // Each set starts with an int that says whether it is present, and only a nonzero
                // one is followed by n coordinates.
                for (int set = 0; set < kModelUVSets && ok; ++set) {
                    if (s->FMReadInt() == 0) continue;
                    PZ_LOAD_STATE();
                    ok = readArray(s, &m->uvSets[set], n);
                }
                break;
            case 21: {
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                // A second table would drop the first together with its sectors, while current and
                // the slot cursors still referred to it.
                if (m->sectors != nullptr) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                // Each entry costs a whole SECTDATA and not just a pointer, so the count is held
                // against the ceiling at that size before the table is made.
                if (n > kPzLoadCeiling / static_cast<int64_t>(sizeof(SECTDATA)))
                    return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                m->sectors = pzload::zeroedArray<SECTDATA *>(int64_t{n} + 1);
                if (m->sectors == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                for (int32_t i = 0; i < n; ++i) {
                    m->sectors[i] = newSector();
                    // The count grows along with the table, so DeleteModel after a failure visits
                    // exactly the entries reached so far.
                    m->sectorCount = i + 1;
                    if (m->sectors[i] == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                }
                break;
            }
            case 22:
                ok = readArray(s, &m->mergeFlags, m->vertexCount);
                // Remembers the vertex count the array was made for. If a later tag 16 raises the
                // count from 100 to 200, finishModel finds 100 below 200 and refuses the model.
                madeMerge = m->vertexCount;
                break;
            case 23:
                s->FMReadInt();
                break;
            case 24:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                ok = readArray(s, &sd->floats, n);
                sd->floatCount = ok ? n : 0;
                break;
            case 25:
                LoadVector(&m->boundsMax);
                LoadVector(&m->boundsMin);
                m->radius = s->FMReadFloat();
                break;
            case 26:
                LoadVector(&sd->boundsMax);
                LoadVector(&sd->boundsMin);
                sd->radius = s->FMReadFloat();
                break;
            case 27:
                if (int32_t r = readCount(&n); r != ERR_OK) return r;
                s->FMReadBuff(nullptr, n);
                break;
            case 32:
                ok = readArray(s, &m->vertices, int64_t{3} * m->vertexCount);
                madeVertices = m->vertexCount;
                break;
            case 33: {
                // This form of the list is 16 bits wide in the stream whatever indexWidth says.
                // With indexWidth 1 it is copied into 32-bit words, because finishModel reads the
                // list at that width.
                int64_t words = m->indexCount;
                uint16_t *narrow = nullptr;
                ok = readArray(s, &narrow, words);
                if (ok && m->indexWidth == 1) {
                    int32_t *wide = pzload::zeroedArray<int32_t>(words + 1);
                    ok = wide != nullptr;
                    // The source is unsigned, so a stored 65535 becomes 65535 and not -1.
                    for (int64_t i = 0; ok && i < words; ++i) wide[i] = narrow[i];
                    free(narrow);
                    narrow = nullptr;
                    free(m->polygons);
                    m->polygons = wide;
                } else if (ok) {
                    free(m->polygons);
                    m->polygons = narrow;
                }
                madePolygonWords = words;
                listWidth = m->indexWidth;
                break;
            }
            case 34:
                ok = readArray(s, &m->polygonSectors, m->polygonCount);
                madeSectorNumbers = m->polygonCount;
                break;
            case 35: {
                int b = s->FMReadByte();
                PZ_LOAD_STATE();
                // The lead byte gives the size of each stored index: 0x10 for one byte, 0x20 for
                // three, 0x30 for four. Another value gives 0 and is refused below.
                int bytes = b == 0x10 ? 1 : b == 0x20 ? 3 : b == 0x30 ? 4 : 0;
                // 16-bit lists pack only one byte per index; other widths would leave the list
                // unfilled.
                if (bytes == 0 || (m->indexWidth == 0 && bytes != 1))
                    return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                int64_t words = m->indexCount;
                size_t unit = m->indexWidth == 1 ? 4 : 2;
                void *list = pzload::zeroed(words + 1, unit);
                if (list == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                for (int64_t i = 0; i < words; ++i) {
                    uint32_t v = static_cast<uint32_t>(bytes == 1   ? s->FMReadByte()
                                                       : bytes == 3 ? s->FMRead3Byte()
                                                                    : s->FMReadInt());
                    if (unit == 4)
                        static_cast<int32_t *>(list)[i] = static_cast<int32_t>(v);
                    else
                        static_cast<uint16_t *>(list)[i] = static_cast<uint16_t>(v);
                    // Stops a long loop over a stream that has nothing left. The partly filled
                    // list is still stored, and the next readTag returns the stream's state.
                    if (s->FMEof() || s->FMError()) break;
                }
                free(m->polygons);
                m->polygons = list;
                madePolygonWords = words;
                listWidth = m->indexWidth;
                break;
            }
            case 36: {
                int b = s->FMReadByte();
                PZ_LOAD_STATE();
                if (b != 0x10 && b != 0x20) return PZ_LOAD_ERROR(ERR_FILEID);
                int64_t count = m->polygonCount;
                uint16_t *numbers = pzload::zeroedArray<uint16_t>(count + 1);
                if (numbers == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                int byte = 0;
                for (int64_t i = 0; i < count; ++i) {
                    if (b == 0x20) {
                        numbers[i] = static_cast<uint16_t>(s->FMReadByte());
                    } else {
                        // In the 0x10 form one byte serves two polygons, high half first: 0x3A
                        // puts polygon 0 in sector 3 and polygon 1 in sector 10. It can name
                        // sectors 0 to 15 only, while the 0x20 form reaches 255. An odd count
                        // leaves the last low half unused.
                        if (i % 2 == 0) byte = s->FMReadByte();
                        numbers[i] = static_cast<uint16_t>(i % 2 == 0 ? byte >> 4 : byte & 0xF);
                    }
                    if (s->FMEof() || s->FMError()) break;
                }
                free(m->polygonSectors);
                m->polygonSectors = numbers;
                madeSectorNumbers = count;
                break;
            }
            case 40:
                ok = readArray(s, &m->vertexColors, m->vertexCount);
                madeColors = m->vertexCount;
                break;
            case 41:
                ok = readArray(s, &m->polygonWords, m->polygonCount);
                madePolygonInts = m->polygonCount;
                break;
            case 112:
                sd->kind = s->FMReadInt();
                break;
            case 113:
                LoadVector(&sd->origin);
                break;
            case 114:
                sd->lastBoneSlot = s->FMReadInt();
                break;
            case 115:
                for (int32_t &bone : sd->bones) bone = s->FMReadInt();
                break;
            case 116:
                LoadVector(&sd->joint);
                break;
            case 117:
                s->FMReadBuff(nullptr, 16);
                break;
            case 118:
                ok = readArray(s, &m->matrix, 16);
                break;
            case 119:
                if (int32_t r = readOwnedText(&m->name); r != ERR_OK) return r;
                break;
            case 128: {
                int32_t v = s->FMReadInt();
                PZ_LOAD_STATE();
                // An open slot takes any value, even a negative one. With no slot open, a number
                // of 0 or more makes slot 0 of the current sector, and a negative one leaves the
                // sector without a slot.
                if (slot != nullptr) {
                    slot->texture = v;
                } else if (v >= 0) {
                    if (sd == nullptr) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                    slot = putSlot(0);
                    if (slot == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                    slot->texture = v;
                }
                break;
            }
            case 129:
                sd->alphaTexture = s->FMReadInt();
                break;
            case 130: {
                int32_t v = s->FMReadInt();
                // The value is read before the test, so the stream stays in step even when no slot
                // takes it. The other slot tags work the same way.
                if (slot != nullptr) slot->mapping = v;
                break;
            }
            case 131:
                sd->sourceSector = s->FMReadInt();
                break;
            case 144:
            case 145:
            case 146:
            case 147:
                LoadColorValue(&sd->colors[tag - 144]);
                break;
            case 148:
                sd->shininess = s->FMReadFloat();
                break;
            case 149:
                sd->blendMode = static_cast<int16_t>(s->FMReadWord());
                break;
            case 151:
                sd->materialFlags = static_cast<int16_t>(s->FMReadWord());
                break;
            case 150:
                m->doubleSided = static_cast<int16_t>(s->FMReadWord());
                break;
            case 152:
                m->flatShading = s->FMReadInt();
                break;
            case 154:
                m->flags = s->FMReadInt();
                break;
            case 153:
            case 186:
            case 188:
                s->FMReadInt();
                break;
            case 156:
                m->noMaterialTrack = s->FMReadInt();
                break;
            case 157:
                m->drawDistance = s->FMReadFloat();
                break;
            case 158:
                m->lightMask = static_cast<uint32_t>(s->FMReadInt());
                break;
            case 159: {
                // Two fields share one int: 0x02000005 gives fog 5 and skinFormat 2. Bits 16 to 23
                // are dropped.
                uint32_t v = static_cast<uint32_t>(s->FMReadInt());
                m->fog = static_cast<uint16_t>(v & 0xFFFF);
                m->skinFormat = static_cast<uint8_t>(v >> 24);
                break;
            }
            case 160:
            case 161:
            case 162:
            case 163:
            case 164:
            case 165:
            case 166: {
                float v = s->FMReadFloat();
                // Tags 160 to 166 address seven floats in a row starting at uScale. Reordering
                // those members of TEXSLOT, or putting another between them, would send the values
                // to the wrong field.
                if (slot != nullptr) (&slot->uScale)[tag - 160] = v;
                break;
            }
            case 176: {
                int32_t v = s->FMReadInt();
                // Bit 1 raises the kind of the current slot and bit 2 that of the second, so 3
                // raises both. This adds to the kind already there, whereas tag 185 overwrites it,
                // so their order matters.
                if (v > 0 && (v & 1) && slot != nullptr) ++slot->kind;
                if (v > 0 && (v & 2) && second != nullptr) ++second->kind;
                break;
            }
            case 177:
                if (int32_t r = readOwnedText(&sd->name); r != ERR_OK) return r;
                break;
            case 178:
                sd->sectorWord = s->FMReadInt();
                break;
            case 179:
                sd->lightMask = static_cast<uint32_t>(s->FMReadInt());
                break;
            case 180:
                sd->useModelLightMask = s->FMReadInt() != 0 ? 1 : 0;
                break;
            case 182:
                sd->useModelDistance = s->FMReadInt() != 0 ? 1 : 0;
                break;
            case 181:
                sd->drawDistance = s->FMReadFloat();
                break;
            case 184: {
                int32_t k = s->FMReadInt();
                PZ_LOAD_STATE();
                if (k < 0 || k >= kSectorSlots) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                slot = putSlot(k);
                if (slot == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                // Until the matching 255, tags 194 and 195 now go to this slot instead of the
                // second one.
                group = true;
                break;
            }
            case 185: {
                int32_t v = s->FMReadInt();
                if (slot != nullptr) slot->kind = v;
                break;
            }
            case 187: {
                COLORVALUE dropped;
                LoadColorValue(&dropped);
                break;
            }
            case 189:
                sd->vertexColorWord = s->FMReadInt();
                break;
            case 190:
                ok = readArray(s, &sd->bindMatrix, 16);
                break;
            case 191:
                sd->lastWord = s->FMReadInt();
                break;
            case 192: {
                int32_t v = s->FMReadInt();
                PZ_LOAD_STATE();
                // A negative number makes no slot 1 and leaves second as it was.
                if (v >= 0) {
                    TEXSLOT *made = putSlot(1);
                    if (made == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                    made->texture = v;
                    second = made;
                }
                break;
            }
            case 193: {
                int32_t v = s->FMReadInt();
                if (second != nullptr) second->mapping = v;
                break;
            }
            case 194:
            case 203: {
                float v = s->FMReadFloat();
                // Tag 203 names the current slot outright. Tag 194 means the current slot inside a
                // group and the second slot outside one.
                TEXSLOT *to = tag == 203 || group ? slot : second;
                if (to != nullptr) to->blendFactor = v;
                break;
            }
            case 195:
            case 204: {
                int32_t v = s->FMReadInt();
                TEXSLOT *to = tag == 204 || group ? slot : second;
                if (to != nullptr) to->operation = v;
                break;
            }
            case 196:
            case 197:
            case 198:
            case 199:
            case 200:
            case 201:
            case 202: {
                float v = s->FMReadFloat();
                if (second != nullptr) (&second->uScale)[tag - 196] = v;
                break;
            }
            case 240:
                m->quad = 1;
                break;
            case 241:
                // The block's own 255 is consumed in there, so it does not end the model.
                if (int32_t r = LoadModelDataV2(sd); r != ERR_OK) return r;
                break;
            case 252:
                sd->bones[0] = s->FMReadInt();
                break;
            case 254:
                // This changes how the polygon list is stored, so it counts only for a list that
                // follows. One already made at 16 bits keeps listWidth 0 and is refused at the
                // end.
                m->indexWidth = 1;
                break;
            case kRecordEnd:
                // The first 255 after tag 184 closes the group and clears slot; the model itself
                // ends at the next one.
                if (group) {
                    group = false;
                    slot = nullptr;
                    break;
                }
                return finishModel(m, madeVertices, madePolygonWords, madeSectorNumbers, madeMerge,
                                   madeColors, madePolygonInts, listWidth);
            default:
                return PZ_LOAD_ERROR(ERR_FILEID);
        }
        if (!ok) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    }
}

// The end of a model: a lone sector is its own source, and every array must hold what its count
// says with every index inside what it indexes.
int32_t CPlayer::finishModel(MODELDATA *m, int64_t vertices, int64_t polygonWords,
                             int64_t sectorNumbers, int64_t merge, int64_t colors,
                             int64_t polygonInts, int listWidth) {
    // In a model with one sector, source 0 could only be the sector itself, so it becomes -1, the
    // value the range check below accepts besides real sector numbers.
    if (m->sectorCount == 1 && m->sectors[0]->sourceSector == 0) m->sectors[0]->sourceSector = -1;
    // Arrays that were not sent pass. The others are held against the final counts, since a count
    // tag may have come again after the array was made.
    bool fits = (m->vertices == nullptr || vertices >= m->vertexCount) &&
                (m->mergeFlags == nullptr || merge >= m->vertexCount) &&
                (m->vertexColors == nullptr || colors >= m->vertexCount) &&
                (m->polygonWords == nullptr || polygonInts >= m->polygonCount) &&
                (m->polygonSectors == nullptr || sectorNumbers >= m->polygonCount);
    for (UVCORD *uv : m->uvSets) fits = fits && (uv == nullptr || m->uvCount >= m->vertexCount);
    if (fits && m->indexCount > 0) {
        // The width must match before the list is cast: 16-bit words read as 32-bit ones would run
        // past the end of the array.
        fits =
            m->polygons != nullptr && polygonWords == m->indexCount && listWidth == m->indexWidth &&
            (m->indexWidth == 1 ? polygonListFits(static_cast<const int32_t *>(m->polygons),
                                                  m->indexCount, m->polygonCount, m->vertexCount)
                                : polygonListFits(static_cast<const uint16_t *>(m->polygons),
                                                  m->indexCount, m->polygonCount, m->vertexCount));
    }
    // Sector numbers are unsigned, so only the upper bound needs a test.
    for (int32_t p = 0; fits && m->polygonSectors != nullptr && p < m->polygonCount; ++p)
        fits = m->polygonSectors[p] < m->sectorCount;
    for (int32_t i = 0; fits && i < m->sectorCount; ++i) {
        int32_t source = m->sectors[i]->sourceSector;
        fits = source >= -1 && source < m->sectorCount;
    }
    if (!fits) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    return ERR_OK;
}

// Reads a sector file into out and returns 1 on success, 0 otherwise. The model and sector numbers
// are only checked for range; the model's own sector is not written here. After a failed read out
// may hold some arrays, which remain its owner's to free.
int CPlayer::ChangeModelSector(const char *path, int model, int sector, SECTDATA *out) {
    // contentStream must be free, because a load in progress would lose its stream if this call
    // borrowed the member.
    if (contentStream != nullptr || path == nullptr || out == nullptr) return 0;
    if (casts.models == nullptr || model < 0 || model >= casts.modelCount) return 0;
    MODELDATA *m = casts.models[model];
    if (m == nullptr || m->sectors == nullptr || sector < 0 || sector >= m->sectorCount) return 0;
    std::unique_ptr<CPZFile> stream(new (std::nothrow) CPZFile());
    if (stream == nullptr || stream->FLReadOpen(instance, path) == 0) return 0;
    stream->FMInit(nullptr, 0);
    if (stream->FMReadByte() != kSectorFileMark || stream->FMError() != 0 || stream->FMEof())
        return 0;
    // LoadModelDataV2 reads from contentStream, so the local stream is lent to it. The unique_ptr
    // stays the owner.
    contentStream = stream.get();
    int32_t result = LoadModelDataV2(out);
    // Cleared before the local stream is destroyed. Otherwise the member would dangle, and the
    // test at the top would turn away each later call.
    contentStream = nullptr;
    return result == ERR_OK ? 1 : 0;
}
