// The stage-size pre-reader. The property tags and their payload sizes are the content file's;
// the pre-reader needs only to step over them. It refuses the tags that only the loader knows.
#include "content/bridge/stage_size.h"

#include <cstring>
#include <memory>

namespace {

// Finds a content file's stage size by stepping over its records instead of loading them.
// CheckStageSize opens the file, matches the magic, passes the fixed head and sets the stream up
// for the compression mode; LoadStageSize then walks the tags on that same stream. Everything
// depends on one forward read position, so each skip must consume its payload exactly, or payload
// bytes would be taken for tags.
constexpr const char *kMagics[] = {"VORNAKELPLY", "PZENGINEPZR", "PZ-EMBEDDED"};
constexpr int kMagicLength = 11;
constexpr int kPlatformBlockMark = 0xC0;
constexpr int kModePlain = 0;
constexpr int kModeChunked = 17;
constexpr int kModeZlib = 18;
constexpr int kModeRange = 21;

constexpr int kTagWidth = 16;
constexpr int kTagHeight = 17;
constexpr int kTagBlock = 162;
constexpr int kTagWideStrings = 254;
constexpr int kTagEnd = 255;

enum class Skip : uint8_t { refuse, int32, string, byte, special };

struct TagRange {
    int first;
    int last;
    Skip skip;
};

// Every tag a range of the table names; tags not named are refused.
constexpr TagRange kTags[] = {
    {16, 17, Skip::special},   {18, 28, Skip::int32},     {31, 48, Skip::int32},
    {49, 56, Skip::string},    {57, 59, Skip::int32},     {60, 61, Skip::string},
    {63, 63, Skip::int32},     {64, 65, Skip::string},    {67, 67, Skip::int32},
    {80, 80, Skip::string},    {96, 96, Skip::string},    {104, 107, Skip::int32},
    {112, 126, Skip::byte},    {131, 131, Skip::byte},    {144, 151, Skip::byte},
    {152, 161, Skip::int32},   {162, 162, Skip::special}, {250, 253, Skip::byte},
    {254, 255, Skip::special},
};

// The ranges do not overlap, so their order is free. A tag in a gap, such as 29 or 62, is refused
// because its payload size is unknown and the scan could not continue.
Skip skipOf(int tag) {
    for (const TagRange &range : kTags) {
        if (tag >= range.first && tag <= range.last) return range.skip;
    }
    return Skip::refuse;
}

}  // namespace

int32_t ReadChankSize(CPZFile *stream) {
    int b = stream->FMReadByte();
    if ((b & 0x80) == 0) return b;
    // For example, 0x81 followed by the 3-byte value 5 gives 5 + (1 << 24) = 16777221.
    return stream->FMRead3Byte() + ((b & 0x7F) << 24);
}

void ZLibEndCallback(void *user) {
    CPZFile *stream = static_cast<CPZFile *>(user);
    if (stream->FMError() == 0) stream->FMReadInt();
}

int32_t LoadStageSize(CPZFile *stream, POINT *size) {
    bool wide = false;
    bool haveWidth = false, haveHeight = false;
    POINT found{0, 0};
    for (;;) {
        if (stream->FMError() != 0) return ErrorOut(ERR_FILEREAD, __LINE__, __FILE__);
        if (stream->FMEof()) return ErrorOut(ERR_FILEREACHDEOF, __LINE__, __FILE__);
        // Tested after the error check, so a size whose last read failed is not returned. Width
        // and height may come in either order.
        if (haveWidth && haveHeight) {
            *size = found;
            return ERR_OK;
        }
        int tag = stream->FMReadByte();
        switch (skipOf(tag)) {
            case Skip::int32:
                stream->FMReadInt();
                break;
            case Skip::string:
                // The width of a character comes from the latest tag 254; a stale value would skip
                // the wrong number of bytes.
                stream->FMReadTStr(nullptr, 0, false, wide);
                break;
            case Skip::byte:
                stream->FMReadByte();
                break;
            case Skip::refuse:
                return ErrorOut(ERR_FILEID, __LINE__, __FILE__);
            case Skip::special:
                if (tag == kTagWidth) {
                    found.x = stream->FMReadInt();
                    haveWidth = true;
                } else if (tag == kTagHeight) {
                    found.y = stream->FMReadInt();
                    haveHeight = true;
                } else if (tag == kTagBlock) {
                    // The inner read runs first and takes the length prefix, which then says how
                    // many bytes to drop.
                    stream->FMReadBuff(nullptr, stream->FMReadInt());
                } else if (tag == kTagWideStrings) {
                    wide = stream->FMReadByte() != 0;
                } else if (tag == kTagEnd) {
                    return ERR_FILEREACHDEOF;
                }
                break;
        }
    }
}

int32_t CheckStageSize(void *context, const char *path, POINT *size, int headerLength) {
    auto stream = std::make_unique<CPZFile>();
    if (stream->FLReadOpen(context, path) == 0) return ERR_FILENOTFOUND;
    stream->FMInit(nullptr, 0);

    char magic[kMagicLength];
    stream->FLReadBuff(magic, kMagicLength);
    bool known = false;
    // The magic has no terminator, so a fixed 11 bytes are compared; each entry of kMagics is
    // exactly that long.
    for (const char *m : kMagics) known = known || memcmp(magic, m, kMagicLength) == 0;
    if (!known) return ERR_FILETYPEERROR;

    for (int i = 0; i < 3; ++i) stream->FLReadInt();
    int mode = stream->FLReadByte();
    // The mark stands where the mode would be. With a headerLength of 65, 81 bytes are skipped and
    // the real mode byte follows.
    if (mode == kPlatformBlockMark) {
        stream->FLReadBuff(nullptr, headerLength + 16);
        mode = stream->FLReadByte();
    }
    switch (mode) {
        case kModePlain:
            break;
        case kModeRange:
            stream->InitRCDecoder();
            break;
        case kModeChunked:
        case kModeZlib: {
            int32_t length =
                mode == kModeChunked ? ReadChankSize(stream.get()) : stream->FLReadInt();
            // The callback keeps the raw stream pointer, which stays valid because the unique_ptr
            // lives until the scan below has returned.
            if (length <= 0 ||
                stream->FMEnterUncompressMode(length, ZLibEndCallback, stream.get()) != 0)
                return ERR_FILEREAD;
            break;
        }
        default:
            return ERR_FILEID;
    }
    return LoadStageSize(stream.get(), size);
}
