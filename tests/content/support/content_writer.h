// The content writer: the only source of content files for the content player's tests, fuzz
// seeds and benchmarks. ByteWriter lays out the file's numbers and strings; ContentWriter builds
// a whole file (header, property block, body) in any compression mode, and may be told to write
// anything malformed on purpose (any magic, any mode byte, raw tags, missing closing tags,
// trailing bytes). The range encoder is the exact inverse of the content stream's decoder.
//
// Typical use:
//   ContentWriter w;
//   w.mode(17).stageSize(320, 240).propInt(18, 30).endProperties().scoreCount(1).endBody();
//   w.writeFile(path);
//
// Sections of the body: castPacket and castBlock lay out casts (a record's own bytes are written
// with a ByteWriter: tag, payload, ..., 255); TrackWriter and ScoreWriter lay out scores, tracks
// and their element blocks; intPack is the packed count of the element blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

namespace tavi::test::content {

// Little-endian numbers and the file's strings into a byte string.
class ByteWriter {
  public:
    ByteWriter &u8(int v) {
        out_.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    ByteWriter &u16(int v) { return u8(v).u8(v >> 8); }
    ByteWriter &u24(uint32_t v) { return u8(static_cast<int>(v)).u16(static_cast<int>(v >> 8)); }
    ByteWriter &i32(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        return u16(static_cast<int>(u & 0xFFFF)).u16(static_cast<int>(u >> 16));
    }
    ByteWriter &u32(uint32_t v) { return i32(static_cast<int32_t>(v)); }
    ByteWriter &f32(float v) {
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    ByteWriter &raw(std::string_view bytes) {
        out_.append(bytes);
        return *this;
    }
    // A text string: an int32 count, then the bytes, or (while wide) one 16-bit unit per byte.
    ByteWriter &text(std::string_view s) {
        i32(static_cast<int32_t>(s.size()));
        for (char c : s) wide_ ? u16(static_cast<unsigned char>(c)) : u8(c);
        return *this;
    }
    // A text string of the given UTF-16 units (whatever the wide setting).
    ByteWriter &wideText(std::u16string_view s) {
        i32(static_cast<int32_t>(s.size()));
        for (char16_t c : s) u16(c);
        return *this;
    }
    // A string record whose count field says `count` whatever follows (for malformed files).
    ByteWriter &count(int32_t n) { return i32(n); }
    // A chunk size: one byte below 128, else 0x80 | the top 7 bits, then 3 bytes little-endian.
    // `longForm` forces the four-byte form for small sizes too.
    ByteWriter &chunkSize(uint32_t n, bool longForm = false) {
        if (n < 0x80 && !longForm) return u8(static_cast<int>(n));
        return u8(0x80 | static_cast<int>((n >> 24) & 0x7F)).u24(n & 0xFFFFFF);
    }
    void setWide(bool wide) { wide_ = wide; }
    bool wide() const { return wide_; }
    const std::string &bytes() const { return out_; }
    size_t size() const { return out_.size(); }

  private:
    std::string out_;
    bool wide_ = false;
};

// A packed count: one byte below 0x80, else the byte 0x80 and the int32.
inline ByteWriter &intPack(ByteWriter &w, int32_t v) {
    if (v >= 0 && v < 0x80) return w.u8(v);
    return w.u8(0x80).i32(v);
}

// One cast packet: the header (name, file name when given, the ignored records), the version byte
// (none when negative) and the record's bytes.
inline std::string castPacket(std::string_view name, int version, std::string_view record,
                              std::string_view fileName = {}, bool wide = false) {
    ByteWriter w;
    w.setWide(wide);
    w.u8(0x00).i32(7);
    if (!name.empty()) w.u8(0x01).text(name);
    w.u8(0x02).i32(1).i32(2);
    if (!fileName.empty()) w.u8(0x03).text(fileName);
    w.u8(0xFF);
    if (version >= 0) w.u8(version);
    return w.bytes() + std::string(record);
}

// A cast block with one packet list per (number, packets) entry, all of one type.
struct CastList {
    int32_t number;
    std::vector<std::string> packets;
};
inline std::string castBlock(int32_t type, const std::vector<CastList> &lists) {
    ByteWriter w;
    w.u8(0x10).i32(type);
    for (const CastList &list : lists) {
        w.u8(0x11).i32(list.number).u8(0x20);
        for (const std::string &p : list.packets) w.u8(0x10).raw(p);
        w.u8(0xFF);
    }
    w.u8(0xFF);
    return w.bytes();
}

// The body's cast section: its tag 0x10, then the cast block.
inline std::string castSection(int32_t type, const std::vector<CastList> &lists) {
    std::string out(1, '\x10');
    out += castBlock(type, lists);
    return out;
}

// ---- Models ----

// A sector geometry block (tag 241's payload, or a sector file after its first byte): vertex
// and polygon counts, positions, 16-bit indices, optional normals and first coordinate set, the
// strip flag; closed by 255.
struct GeometryBlock {
    std::vector<float> positions;  // three per vertex
    std::vector<uint16_t> indices;
    std::vector<float> normals;
    std::vector<float> uv0;
    int32_t polygons = 0;
    bool strip = false;
    std::string extra;  // more records before the end
    std::string bytes() const {
        ByteWriter w;
        w.u8(1).i32(static_cast<int32_t>(positions.size() / 3)).u8(2).i32(polygons);
        auto floats = [&w](int tag, const std::vector<float> &v) {
            w.u8(tag).i32(static_cast<int32_t>(v.size() * 4));
            for (float f : v) w.f32(f);
        };
        floats(3, positions);
        w.u8(4).i32(static_cast<int32_t>(indices.size() * 2));
        for (uint16_t i : indices) w.u16(i);
        if (!normals.empty()) floats(5, normals);
        if (!uv0.empty()) {
            w.u8(7).u8(0).i32(static_cast<int32_t>(uv0.size() * 4));
            for (float f : uv0) w.f32(f);
        }
        if (strip) w.u8(10);
        w.raw(extra);
        w.u8(255);
        return w.bytes();
    }
};

// A sector file: the mark 0xF1 and one geometry block.
inline std::string sectorFile(const GeometryBlock &g) { return "\xF1" + g.bytes(); }

// A model packet's record (after the version byte): vertices, polygons as corner-count lists
// (tag 18 is the list's word count), per-polygon sector numbers, and one run of records per
// sector after its tag 19; closed by 255.
struct ModelRecord {
    std::vector<float> vertices;
    std::vector<std::vector<int>> polygons;
    std::vector<uint16_t> polygonSectors;
    std::vector<std::string> sectors;  // each sector's records
    bool wideIndices = false;          // tag 254 before the list
    std::string head;                  // records before the counts
    std::string tail;                  // records after the sectors
    std::string bytes() const {
        ByteWriter w;
        w.raw(head);
        if (wideIndices) w.u8(254);
        std::vector<uint16_t> list;
        for (const auto &poly : polygons) {
            list.push_back(static_cast<uint16_t>(poly.size()));
            for (int i : poly) list.push_back(static_cast<uint16_t>(i));
        }
        w.u8(16).i32(static_cast<int32_t>(vertices.size() / 3));
        w.u8(17).i32(static_cast<int32_t>(polygons.size()));
        w.u8(18).i32(static_cast<int32_t>(list.size()));
        w.u8(32);
        for (float f : vertices) w.f32(f);
        w.u8(33);
        for (uint16_t v : list) w.u16(v);
        if (!polygonSectors.empty()) {
            w.u8(34);
            for (uint16_t v : polygonSectors) w.u16(v);
        }
        w.u8(21).i32(static_cast<int32_t>(sectors.size()));
        for (const std::string &sector : sectors) w.u8(19).raw(sector);
        w.raw(tail);
        w.u8(255);
        return w.bytes();
    }
};

// A white square of side 0.5 about the model's origin, facing both ways, in one sector.
inline std::string whiteSquareModel() {
    ModelRecord m;
    m.vertices = {-0.25f, -0.25f, 0, 0.25f, -0.25f, 0, 0.25f, 0.25f, 0, -0.25f, 0.25f, 0};
    m.polygons = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
    m.polygonSectors = {0, 0, 0, 0};
    ByteWriter sector;
    sector.u8(112).i32(0);
    for (int which : {0, 2}) sector.u8(144 + which).f32(1).f32(1).f32(1).f32(1);
    m.sectors = {sector.bytes()};
    return m.bytes();
}

// A slot group of a sector: tag 184 k, the slot's records, 255.
inline std::string slotGroup(int k, std::string_view records) {
    return ByteWriter().u8(184).i32(k).raw(records).u8(255).bytes();
}

// ---- Bitmaps ----

// Row stride of a device-independent bitmap: rows padded to 4 bytes.
inline int32_t bitmapStride(int bits, int32_t width) { return ((bits * width + 31) / 32) * 4; }

// A bitmap cast record (after the version byte) by header tags, tag 254, palette (tag 32) and
// pixels (tag 48), with `more` records before the end.
inline std::string bitmapRecord(int32_t width, int32_t height, int bits,
                                const std::vector<uint32_t> &palette, std::string_view pixels,
                                std::string_view more = {}) {
    ByteWriter w;
    w.u8(16).i32(width).u8(17).i32(height).u8(18).u16(bits);
    w.u8(19).i32(static_cast<int32_t>(palette.size())).u8(254);
    if (!palette.empty()) {
        w.u8(32);
        for (uint32_t c : palette) w.i32(static_cast<int32_t>(c));
    }
    if (!pixels.empty()) w.u8(48).raw(pixels);
    w.raw(more).u8(255);
    return w.bytes();
}

// A BMP file: file header, 40-byte information header, palette (colours used = its size) and
// pixel rows as given.
inline std::string bmpFile(int32_t width, int32_t height, int bits,
                           const std::vector<uint32_t> &palette, std::string_view pixels) {
    ByteWriter w;
    int32_t offset = 14 + 40 + static_cast<int32_t>(palette.size()) * 4;
    w.u8('B').u8('M').i32(offset + static_cast<int32_t>(pixels.size())).i32(0).i32(offset);
    w.i32(40).i32(width).i32(height).u8(1).u8(0).u8(bits).u8(0).i32(0);
    w.i32(static_cast<int32_t>(pixels.size())).i32(2835).i32(2835);
    w.i32(static_cast<int32_t>(palette.size())).i32(0);
    for (uint32_t c : palette) w.i32(static_cast<int32_t>(c));
    w.raw(pixels);
    return w.bytes();
}

// A compressed BMP file: "BZ", the compressed length, two unused words, then the zlib stream.
inline std::string bmzFile(std::string_view bmp) {
    uLongf room = compressBound(static_cast<uLong>(bmp.size()));
    std::string packed(room, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &room,
             reinterpret_cast<const Bytef *>(bmp.data()), static_cast<uLong>(bmp.size()));
    packed.resize(room);
    ByteWriter w;
    w.u8('B').u8('Z').i32(static_cast<int32_t>(packed.size())).i32(0).i32(0).raw(packed);
    return w.bytes();
}

// One track encoding: records added in call order, closed by end().
class TrackWriter {
  public:
    TrackWriter &parent(int32_t p) { return rec(16).i32(p), *this; }
    TrackWriter &type(int32_t t) { return rec(17).i32(t), *this; }
    TrackWriter &cast(int32_t c) { return rec(18).i32(c), *this; }
    TrackWriter &length(int32_t n) { return rec(65).i32(n), *this; }
    // A block after its tag (and the marker byte 1 of tags 32, 41 and 45).
    TrackWriter &block(int tag, std::string_view bytes) {
        rec(tag);
        if (tag == 32 || tag == 41 || tag == 45) w_.u8(1);
        w_.raw(bytes);
        return *this;
    }
    // A per-frame block: its ignored byte, the count, then the frames' bytes.
    TrackWriter &frames(int tag, int32_t n, std::string_view bytes) {
        rec(tag).u8(0).i32(n).raw(bytes);
        return *this;
    }
    // Event frames (tag 38): a command and a value word per frame.
    TrackWriter &events(const std::vector<std::pair<int32_t, int32_t>> &list) {
        ByteWriter &w = rec(38).u8(0).i32(static_cast<int32_t>(list.size()));
        for (const auto &[command, value] : list) w.i32(command).i32(value);
        return *this;
    }
    TrackWriter &tagByte(int tag, int v) { return w_.u8(tag).u8(v), *this; }
    TrackWriter &tagInt(int tag, int32_t v) { return w_.u8(tag).i32(v), *this; }
    // A tag whose payload the caller writes on the returned writer.
    ByteWriter &rec(int tag) { return w_.u8(tag); }
    std::string end() {
        w_.u8(255);
        return w_.bytes();
    }

  private:
    ByteWriter w_;
};

// One score encoding: records added in call order, closed by end().
class ScoreWriter {
  public:
    explicit ScoreWriter(bool wide = false) { w_.setWide(wide); }
    ScoreWriter &tracks(int32_t n) { return w_.u8(16).i32(n), *this; }
    ScoreWriter &name(std::string_view n) { return w_.u8(17).text(n), *this; }
    ScoreWriter &track(const std::string &encoding) { return w_.u8(32).raw(encoding), *this; }
    ScoreWriter &frameKinds(std::string_view bytes) {
        w_.u8(33).u8(0).i32(static_cast<int32_t>(bytes.size())).raw(bytes);
        return *this;
    }
    struct Label {
        std::string name;
        int32_t frame;
    };
    ScoreWriter &labels(const std::vector<Label> &list) {
        w_.u8(34);
        for (const Label &l : list) w_.i32(0).text(l.name).i32(l.frame);
        w_.i32(-1);
        return *this;
    }
    ScoreWriter &flags(int v) { return w_.u8(128).u8(v), *this; }
    ByteWriter &raw() { return w_; }
    std::string end() {
        w_.u8(255);
        return w_.bytes();
    }

  private:
    ByteWriter w_;
};

// The score block: each score after its 0x20, closed by 0xFF.
inline std::string scoreBlock(const std::vector<std::string> &scores) {
    std::string out;
    for (const std::string &s : scores) out += '\x20' + s;
    return out + '\xFF';
}

// A score "main" of one shown 2D track of `type` on `cast`, `frames` long, placed at (x, y) with
// size w x h in every frame.
inline std::string oneTrackScore(int32_t type, int32_t cast, int32_t frames, int32_t x, int32_t y,
                                 int32_t w, int32_t h) {
    ByteWriter places, shown, sizes;
    for (int f = 0; f < frames; ++f) {
        places.i32(x).i32(y);
        shown.i32(0);
        sizes.i32(w).i32(h);
    }
    ScoreWriter score;
    score.name("main").tracks(1);
    score.track(TrackWriter()
                    .length(frames)
                    .type(type)
                    .cast(cast)
                    .parent(-1)
                    .frames(33, frames, places.bytes())
                    .frames(34, frames, shown.bytes())
                    .frames(37, frames, sizes.bytes())
                    .end());
    return score.end();
}

// The 3D block of a track of `length` frames: every frame shown, keys at the given frames (the
// first at frame 0) with their positions (x, y, z), no turn and scale 1.
inline std::string shownBlock3D(int32_t length,
                                const std::vector<std::pair<int, std::array<float, 3>>> &keys) {
    ByteWriter w;
    w.u8(16).i32(length).u8(32);
    for (int i = 0; i < (length + 7) / 8; ++i) w.u8(0xFF);
    for (int component = 0; component < 3; ++component) {
        w.u8(48 + component);
        int at = 0;
        for (const auto &[frame, v] : keys) {
            intPack(w, frame - at);
            intPack(w, 1);
            const std::array<float, 3> value = component == 0   ? v
                                               : component == 1 ? std::array<float, 3>{0, 0, 0}
                                                                : std::array<float, 3>{1, 1, 1};
            w.f32(value[0]).f32(value[1]).f32(value[2]);
            at = frame + 1;
        }
        intPack(w, length - at);
        intPack(w, 0);
    }
    w.u8(255);
    return w.bytes();
}

// zlib-format compression (header and trailer), as the content's zlib sections hold it.
inline std::string zlibCompress(std::string_view plain, int level = Z_DEFAULT_COMPRESSION) {
    uLongf room = compressBound(static_cast<uLong>(plain.size()));
    std::string out(room, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &room,
              reinterpret_cast<const Bytef *>(plain.data()), static_cast<uLong>(plain.size()),
              level);
    out.resize(room);
    return out;
}

using RangeFrequencies = std::array<uint32_t, 256>;

// Byte frequencies of `plain` scaled so that their total is at most 2^16, every byte that
// occurs keeping a frequency of at least 1.
inline RangeFrequencies rangeModelOf(std::string_view plain) {
    RangeFrequencies f{};
    for (char c : plain) ++f[static_cast<unsigned char>(c)];
    uint64_t total = 0;
    for (uint32_t v : f) total += v;
    constexpr uint64_t kLimit = 1u << 16;
    if (total > kLimit) {
        for (uint32_t &v : f) {
            if (v != 0)
                v = static_cast<uint32_t>(std::max<uint64_t>(1, v * (kLimit - 256) / total));
        }
    }
    return f;
}

// Range-codes `plain` under the static model `freq` (every byte of plain must have a nonzero
// frequency): the exact inverse of the decoder, a carry propagated back into the bytes already
// written, four bytes flushed at the end. Returns the coded bytes (the decoder's initial code is
// their first four).
inline std::string rangeEncode(std::string_view plain, const RangeFrequencies &freq) {
    std::array<uint32_t, 257> cum{};
    for (int s = 0; s < 256; ++s) cum[s + 1] = cum[s] + freq[s];
    const uint32_t total = cum[256];
    std::string out;
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    auto carry = [&out]() {
        for (size_t i = out.size(); i-- > 0;) {
            unsigned char b = static_cast<unsigned char>(out[i]);
            out[i] = static_cast<char>(b + 1);
            if (b != 0xFF) return;
        }
    };
    auto shift = [&]() {
        out.push_back(static_cast<char>((low >> 24) & 0xFF));
        low = (low << 8) & 0xFFFFFFFFu;
    };
    for (char c : plain) {
        unsigned s = static_cast<unsigned char>(c);
        uint32_t r = range / total;
        low += static_cast<uint64_t>(r) * cum[s];
        if (cum[s + 1] == total)
            range -= r * cum[s];
        else
            range = r * freq[s];
        if (low > 0xFFFFFFFFu) {
            carry();
            low &= 0xFFFFFFFFu;
        }
        while (range < (1u << 24)) {
            shift();
            range <<= 8;
        }
    }
    for (int i = 0; i < 4; ++i) shift();
    return out;
}

// The range-coder header and the coded bytes: 256 frequencies, their total, then the code.
inline std::string rangeSection(std::string_view plain, const RangeFrequencies &freq) {
    ByteWriter w;
    uint32_t total = 0;
    for (uint32_t v : freq) {
        w.u32(v);
        total += v;
    }
    w.u32(total);
    return w.bytes() + rangeEncode(plain, freq);
}

inline std::string rangeSection(std::string_view plain) {
    return rangeSection(plain, rangeModelOf(plain));
}

// ---- Cast packages and delayed data ----

// A cast package's cast section (after the body's tag 0x10) for one type: the type, the count,
// each packet after 0x80 0x10 and before 0xFF, then the section's 0xFF.
inline std::string packageCasts(int32_t type, const std::vector<std::string> &packets) {
    ByteWriter w;
    w.u8(0x10).i32(type).u8(0x11).i32(static_cast<int32_t>(packets.size()));
    for (const std::string &p : packets) w.u8(0x80).u8(0x10).raw(p).u8(0xFF);
    w.u8(0xFF);
    return w.bytes();
}

// A cast package file: the magic, three words, 0x43, then the body (its records and closing
// 0xFF as given) as one zlib stream after its length, and the 4-byte trailer.
inline std::string castPackage(std::string_view body, int level = Z_DEFAULT_COMPRESSION) {
    const std::string z = zlibCompress(body, level);
    ByteWriter w;
    w.raw("PZENGINEPCK").i32(1).i32(2).i32(3).u8(0x43).i32(static_cast<int32_t>(z.size())).raw(z);
    w.i32(0);
    return w.bytes();
}

// The delayed-data extension after a body: 0xB0, the two words, the item table, then each item
// as its compressed length and zlib stream. Offsets count from the first byte after the table.
inline std::string delayedData(const std::vector<std::string> &items) {
    ByteWriter table;
    ByteWriter data;
    table.u8(0xB0).i32(0).i32(0).i32(static_cast<int32_t>(items.size()));
    for (const std::string &item : items) {
        const std::string z = zlibCompress(item);
        table.i32(static_cast<int32_t>(data.bytes().size())).i32(static_cast<int32_t>(item.size()));
        data.i32(static_cast<int32_t>(z.size())).raw(z);
    }
    return table.bytes() + data.bytes();
}

// A content file: the header, the property block and the body, laid out by compression mode.
class ContentWriter {
  public:
    static constexpr int kPlatformBlockSize = 81;
    static constexpr int kModePlain = 0;
    static constexpr int kModeChunked = 17;
    static constexpr int kModeZlib = 18;
    static constexpr int kModeRange = 21;

    // ---- Header ----
    // Any magic: its first 11 bytes, padded with zero bytes when shorter.
    ContentWriter &magic(std::string_view m) {
        magic_ = std::string(m.substr(0, 11));
        magic_.resize(11, '\0');
        return *this;
    }
    ContentWriter &headerWords(int32_t a, int32_t b, int32_t c) {
        words_ = {a, b, c};
        return *this;
    }
    // With (default) or without the 0xC0 byte and its 81-byte block.
    ContentWriter &platformBlock(bool present) {
        platformBlock_ = present;
        return *this;
    }
    ContentWriter &mode(int m) {
        mode_ = m;
        return *this;
    }
    ContentWriter &trailer(uint32_t v) {
        trailer_ = v;
        return *this;
    }
    ContentWriter &longChunkSizes(bool on) {
        longChunks_ = on;
        return *this;
    }

    // ---- Property block ----
    ContentWriter &propInt(int tag, int32_t v) {
        props_.u8(tag).i32(v);
        return *this;
    }
    ContentWriter &propByte(int tag, int v) {
        props_.u8(tag).u8(v);
        return *this;
    }
    ContentWriter &propFloats(int tag, float a, float b) {
        props_.u8(tag).f32(a).f32(b);
        return *this;
    }
    ContentWriter &propText(int tag, std::string_view s) {
        props_.u8(tag).text(s);
        return *this;
    }
    ContentWriter &propBlock(int tag, std::string_view bytes) {
        props_.u8(tag).i32(static_cast<int32_t>(bytes.size())).raw(bytes);
        return *this;
    }
    // Tags 16 and 17, the stage width and height.
    ContentWriter &stageSize(int32_t width, int32_t height) {
        return propInt(16, width).propInt(17, height);
    }
    // Tag 254: later texts of the file are UTF-16 while `wide`.
    ContentWriter &wideStrings(bool wide) {
        props_.u8(254).u8(wide ? 1 : 0);
        props_.setWide(wide);
        body_.setWide(wide);
        return *this;
    }
    // A raw tag byte (then whatever propRaw adds), for unknown or malformed records.
    ContentWriter &propTag(int tag) {
        props_.u8(tag);
        return *this;
    }
    ContentWriter &propRaw(std::string_view bytes) {
        props_.raw(bytes);
        return *this;
    }
    ByteWriter &properties() { return props_; }
    // Tag 255, or nothing (a block that runs into the body or the end of the data).
    ContentWriter &endProperties(bool close = true) {
        if (close) props_.u8(255);
        return *this;
    }

    // ---- Body ----
    // A cast-table size: tags 0xE0 to 0xEE (0xEE has one extra byte before the count).
    ContentWriter &tableSize(int tag, int32_t n, int extra = 0) {
        body_.u8(tag);
        if (tag == 0xEE) body_.u8(extra);
        body_.i32(n);
        return *this;
    }
    ContentWriter &scoreCount(int32_t n) {
        body_.u8(0xEF).i32(n);
        return *this;
    }
    ContentWriter &scriptCode(std::string_view code) {
        body_.u8(0x30).i32(static_cast<int32_t>(code.size())).raw(code);
        return *this;
    }
    // A raw 0x10 (casts) or 0x20 (scores) section.
    ContentWriter &section(int tag, std::string_view payload) {
        body_.u8(tag).raw(payload);
        return *this;
    }
    // One of the ignored tags 0x80 to 0x8B.
    ContentWriter &ignoredTag(int tag) {
        body_.u8(tag);
        return *this;
    }
    ByteWriter &body() { return body_; }
    ContentWriter &endBody(bool close = true) {
        if (close) body_.u8(0xFF);
        return *this;
    }
    // Bytes after the body's closing tag (inside the coded data of its mode).
    ContentWriter &after(std::string_view bytes) {
        body_.raw(bytes);
        return *this;
    }

    // ---- Output ----
    std::string header() const {
        ByteWriter w;
        w.raw(magic_);
        for (int32_t v : words_) w.i32(v);
        if (platformBlock_) {
            w.u8(0xC0);
            for (int i = 0; i < kPlatformBlockSize; ++i) w.u8(i);
        }
        w.u8(mode_);
        return w.bytes();
    }

    std::string build() const {
        ByteWriter w;
        w.raw(header());
        const std::string &props = props_.bytes();
        const std::string &body = body_.bytes();
        switch (mode_) {
            case kModeChunked: {
                std::string first = zlibCompress(props);
                std::string second = zlibCompress(body);
                w.chunkSize(static_cast<uint32_t>(first.size()), longChunks_)
                    .raw(first)
                    .u32(trailer_);
                w.u8(0x21);
                w.chunkSize(static_cast<uint32_t>(second.size()), longChunks_)
                    .raw(second)
                    .u32(trailer_);
                break;
            }
            case kModeZlib: {
                std::string all = zlibCompress(props + body);
                w.i32(static_cast<int32_t>(all.size())).raw(all).u32(trailer_);
                break;
            }
            case kModeRange:
                w.raw(rangeSection(props + body));
                break;
            default:
                w.raw(props).raw(body);
                break;
        }
        return w.bytes();
    }

    // Every proper prefix of the built file, shortest first (for cut-short files).
    std::vector<std::string> prefixes() const {
        std::string all = build();
        std::vector<std::string> out;
        for (size_t n = 0; n < all.size(); ++n) out.push_back(all.substr(0, n));
        return out;
    }

    void writeFile(const std::string &path) const { writeRaw(path, build()); }
    // Any bytes into a file (a section made by rangeSection or zlibCompress, a cut file).
    static void writeRaw(const std::string &path, const std::string &bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Into an asset folder, under the asset's name (what "/assets/<name>" opens).
    void writeAsset(const std::string &folder, const std::string &name) const {
        writeFile(folder + "/" + name);
    }

  private:
    std::string magic_ = "PZENGINEPZR";
    std::array<int32_t, 3> words_{0, 0, 0};
    bool platformBlock_ = true;
    int mode_ = kModePlain;
    uint32_t trailer_ = 0;
    bool longChunks_ = false;
    ByteWriter props_;
    ByteWriter body_;
};

}  // namespace tavi::test::content
