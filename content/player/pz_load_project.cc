// Loading a project file: the header with its magic, the compression layers (two zlib chunks, one
// zlib stream or the range decoder), the property block that fills the player's settings, and the
// body loop that sizes the cast tables and the score array and hands the cast, score and script
// sections to their readers. What a load leaves behind after a failure stays with the player and
// is freed by ReleaseContents.
#include <cstring>
#include <initializer_list>
#include <new>

#include "content/player/pz_load_util.h"

namespace {

// Loading runs in two steps that share contentStream. LoadProject1 opens a file or memory image
// and accepts it if it starts with one of these words; LoadProject2 clears the old contents, picks
// the compression layer, reads the properties and enters loadBody. There each size tag must come
// before the sections that fill its table, and the end tag leads to finishBody, which checks the
// stream's end, drops it and does the work that needs finished casts.
constexpr const char *kMagics[] = {"VORNAKELPLY", "PZENGINEPZR", "PZ-EMBEDDED"};
constexpr int kMagicLength = 11;
constexpr int kPlatformMark = 0xC0;
constexpr int kPlatformBlock = 81;
constexpr int kSecondChunkMark = 0x21;
// The byte that must open the delayed data, which follows the body when hasDelayedData is set.
constexpr int kExtensionDelayed = 0xB0;

// Body tags.
constexpr int kBodyCasts = 0x10;
constexpr int kBodyScores = 0x20;
constexpr int kBodyScript = 0x30;
constexpr int kBodyScoreCount = 0xEF;
constexpr int kBodyEnd = 0xFF;

// Cast type of each table-size tag 0xE0 to 0xEE.
constexpr int kSizeTagTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 24, 26, 29};

// How much of the stream a dropped property takes up. none means the tag is unknown, which ends
// the load.
enum class Payload : uint8_t { none, int32, text, byte };

// Property tags that are read and dropped.
Payload ignoredProperty(int tag) {
    switch (tag) {
        case 19:
        case 25:
        case 26:
        case 27:
        case 28:
        case 31:
        case 33:
        case 39:
        case 42:
        case 48:
        case 57:
        case 58:
        case 59:
        case 63:
        case 67:
        case 68:
        case 107:
        case 152:
        case 158:
        case 159:
        case 160:
        case 208:
        case 209:
        case 210:
            return Payload::int32;
        case 49:
        case 50:
        case 51:
        case 52:
        case 53:
        case 54:
        case 55:
        case 56:
        case 60:
        case 61:
        case 64:
        case 65:
        case 80:
        case 96:
            return Payload::text;
        case 131:
        case 144:
        case 145:
        case 146:
        case 147:
        case 148:
        case 150:
        case 151:
            return Payload::byte;
        default:
            return tag >= 112 && tag <= 126 ? Payload::byte : Payload::none;
    }
}

// Brings each nonzero value to 1, so it also survives the cast to uint8_t: 256 cast directly would
// become 0.
int32_t flag(int32_t v) { return v != 0 ? 1 : 0; }

}  // namespace

// The host bridge's only entry into loading. A path that names no file is not logged here: the
// bridge reports the start's result itself, and one missing file is one line of the log.
int32_t CPlayer::LoadProject(const char *path) {
    if (path == nullptr) return ERR_FILENOTFOUND;
    // These are the values of tags 250 to 254. They are cleared before the load because a project
    // may leave the tags out and would otherwise inherit the last project's settings.
    stageObjectMode = property251 = numberFormat = contentEncoding = stringEncoding = 0;
    int32_t result = LoadProject1(path, nullptr, 0);
    if (result == ERR_OK) result = LoadProject2();
    return result;
}

int32_t CPlayer::LoadProjectFromMem(const void *data, int size) {
    // A size of 0 gets past this test and fails later, when no magic is found.
    if (data == nullptr || size < 0) return PZ_LOAD_ERROR(ERR_FILENOTFOUND);
    stageObjectMode = property251 = numberFormat = contentEncoding = stringEncoding = 0;
    int32_t result = LoadProject1(nullptr, static_cast<const uint8_t *>(data), size);
    if (result == ERR_OK) result = LoadProject2();
    return result;
}

// Splits path after its last slash, and the folder keeps the slash: games/one.pzr gives games/ and
// one.pzr. Both buffers must hold kPzProjectNameSize bytes. If either part does not fit, both are
// left empty and the result is false.
bool CPlayer::ExtractFileName(const char *path, char *folder, char *name) {
    folder[0] = name[0] = '\0';
    const char *cut = strrchr(path, '/');
    // A backslash counts only in a path without any forward slash.
    if (cut == nullptr) cut = strrchr(path, '\\');
    size_t folderLength = cut != nullptr ? static_cast<size_t>(cut - path + 1) : 0;
    size_t nameLength = strlen(path) - folderLength;
    if (folderLength >= kPzProjectNameSize || nameLength >= kPzProjectNameSize) return false;
    memcpy(folder, path, folderLength);
    folder[folderLength] = '\0';
    // The extra byte copies the terminator of path along with the name.
    memcpy(name, path + folderLength, nameLength + 1);
    return true;
}

// Gives the file name up to its first dot, so one.pzr becomes one. out must have room for
// kPzProjectNameSize bytes.
void CPlayer::GetProjectName(char *out) {
    size_t n = strnlen(projectFileName, kPzProjectNameSize - 1);
    memcpy(out, projectFileName, n);
    out[n] = '\0';
    char *dot = strchr(out, '.');
    if (dot != nullptr) *dot = '\0';
}

// Opens the source and checks its header; a null path means the memory image. After a failure the
// new stream stays in contentStream until the next dropStream.
int32_t CPlayer::LoadProject1(const char *path, const uint8_t *data, int size) {
    dropStream();
    trailerMissing = false;
    loadFromMemory = path == nullptr;
    contentStream = new (std::nothrow) CPZFile();
    if (contentStream == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    CPZFile *s = contentStream;
    if (path != nullptr) {
        if (path[0] == '\0') return ERR_FILENOTFOUND;
        if (!ExtractFileName(path, projectDirectory, projectFileName))
            return PZ_LOAD_ERROR(ERR_FILENOTFOUND);
        if (s->FLReadOpen(instance, path) == 0) {
            // A path that does not open gets a second try with .pze added to the whole name, so
            // demo is tried as demo.pze.
            char retry[kPzRetryPathSize];
            if (!PZStrCat(retry, sizeof retry, path, ".pze") || s->FLReadOpen(instance, retry) == 0)
                return ERR_FILENOTFOUND;
        }
        s->FMInit(nullptr, 0);
    } else {
        s->FMInit(data, size);
    }

    // Starts as zeros, so a source shorter than the magic matches none of the words and is refused
    // as the wrong type.
    char magic[kMagicLength] = {};
    s->FMReadBuff(magic, kMagicLength);
    bool known = false;
    for (const char *m : kMagics) known = known || memcmp(magic, m, kMagicLength) == 0;
    if (!known) return PZ_LOAD_ERROR(ERR_FILETYPEERROR);
    // Three header ints are read past, which leaves the stream at the platform mark that
    // LoadProject2 expects.
    for (int i = 0; i < 3; ++i) s->FMReadInt();
    return ERR_OK;
}

// Passed to FMEnterUncompressMode with the player as user. It can return no error, so it leaves
// its finding in trailerMissing, which finishSection tests.
void CPlayer::ZLibEndCallback(void *user) {
    CPlayer *player = static_cast<CPlayer *>(user);
    CPZFile *s = player->contentStream;
    if (s == nullptr || s->FMError() != 0) return;
    // The trailer must be there in full: a cut file is not a whole project.
    s->FMReadInt();
    if (s->FMEof()) player->trailerMissing = true;
}

// Sizes below 128 take one byte. With the high bit set, the other seven bits become the top of a
// size that continues in three more bytes: 0x81 followed by the value 16 gives 16777232. A read at
// the end yields 0, which enterSection refuses.
int32_t CPlayer::ReadChankSize() {
    int b = contentStream->FMReadByte();
    if ((b & 0x80) == 0) return b;
    return contentStream->FMRead3Byte() + ((b & 0x7F) << 24);
}

int32_t CPlayer::streamState() {
    // A read error is reported ahead of the end of the stream when both are set.
    if (contentStream->FMError() != 0) return ERR_FILEREAD;
    if (contentStream->FMEof()) return ERR_FILEREACHDEOF;
    return ERR_OK;
}

// The next record's tag; a stream that failed or ended before it, or while reading it, gives
// that state instead (a read at the end yields 0, which is no tag).
int32_t CPlayer::readTag(int *tag) {
    // Checking before the read catches a stream that ended inside the previous record. This is why
    // record readers may read their payload without a check of their own.
    PZ_LOAD_STATE();
    *tag = contentStream->FMReadByte();
    PZ_LOAD_STATE();
    return ERR_OK;
}

// An int32 count or size of what follows: a stream that failed or ended gives that state, and a
// negative count is a format error.
int32_t CPlayer::readCount(int32_t *n) {
    *n = contentStream->FMReadInt();
    // The stream state comes first, so a count that was never really read is not judged as a
    // number.
    PZ_LOAD_STATE();
    if (*n < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    return ERR_OK;
}

// The end of a zlib section that the reader has taken to its last byte: drives the stream to
// its end so that the trailer is read, and refuses a section cut short.
int32_t CPlayer::finishSection() {
    CPZFile *s = contentStream;
    if (s->FMIsInflating()) {
        // The reader stops at the last byte it needs, which may leave the inflater just short of
        // its end. Asking for one more byte drives it on.
        s->FMUncompress(1);
        s->FMCheckUncompressEof();
    }
    if (s->FMError() != 0) return PZ_LOAD_ERROR(ERR_FILEREAD);
    if (trailerMissing) return PZ_LOAD_ERROR(ERR_FILEREACHDEOF);
    return ERR_OK;
}

// length is the size taken from the stream. Zero or less is refused before the stream changes
// mode.
int32_t CPlayer::enterSection(int32_t length) {
    if (length <= 0 || contentStream->FMEnterUncompressMode(length, ZLibEndCallback, this) != 0)
        return PZ_LOAD_ERROR(ERR_FILEREAD);
    return ERR_OK;
}

// Expects the stream where LoadProject1 left it. The properties always come before the body, since
// both later steps and the body readers use them.
int32_t CPlayer::LoadProject2() {
    CPZFile *s = contentStream;
    if (s == nullptr) return PZ_LOAD_ERROR(ERR_FILENOTFOUND);
    // Whatever an earlier load left is released first: a new load starts from nothing.
    if (contentsLoaded) ReleaseContents();
    // Set before anything is read, so that a load which fails partway is still released by the
    // next one.
    contentsLoaded = 1;
    scoreCount = 0;
    scores = nullptr;
    scriptCode = nullptr;
    scriptCodeSize = 0;
    compressionMode = kPzStoredPlain;
    casts = {};
    casts2 = {};
    memset(declaredSizes, 0, sizeof declaredSizes);

    if (s->FMReadByte() != kPlatformMark) return PZ_LOAD_ERROR(ERR_FILETYPEERROR);
    s->FMReadBuff(nullptr, kPlatformBlock);

    int32_t result = ERR_OK;
    // At the end of the stream this read yields 0 and takes the plain path, where the first
    // readTag of LoadProperty returns the stream's state.
    switch (s->FMReadByte()) {
        case 0:
            compressionMode = kPzStoredPlain;
            result = LoadProperty();
            break;
        case 17:
            compressionMode = kPzStoredChunked;
            if ((result = enterSection(ReadChankSize())) != ERR_OK) return result;
            if ((result = LoadProperty()) != ERR_OK) return result;
            // The first chunk holds the properties and nothing else. It must be finished and left
            // before the mark and size of the second chunk can be read, as those lie outside the
            // compressed data.
            if ((result = finishSection()) != ERR_OK) return result;
            if (s->FMIsInflating()) s->FMExitUncompressMode();
            if (s->FMReadByte() != kSecondChunkMark) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
            result = enterSection(ReadChankSize());
            break;
        case 18:
            compressionMode = kPzStoredZlib;
            if ((result = enterSection(s->FMReadInt())) != ERR_OK) return result;
            // The single stream holds both properties and body, so it stays open here and
            // finishBody closes the section.
            result = LoadProperty();
            break;
        case 21:
            compressionMode = kPzStoredRange;
            // The range decoder reads the file layer only: a memory image has no such layer.
            if (loadFromMemory) return PZ_LOAD_ERROR(ERR_FILEREAD);
            s->InitRCDecoder();
            if (s->FMError() != 0) return PZ_LOAD_ERROR(ERR_FILEREAD);
            result = LoadProperty();
            break;
        default:
            return PZ_LOAD_ERROR(ERR_FILEID);
    }
    if (result != ERR_OK) return result;
    return loadBody();
}

int32_t CPlayer::LoadProperty() {
    CPZFile *s = contentStream;
    memset(&stageOption, 0, sizeof stageOption);
    memset(&renderState, 0, sizeof renderState);
    // Defaults for settings that must not be zero when their tag is missing: both factors, and the
    // words that tags 153 and 155 set.
    stageOption.factor[0] = stageOption.factor[1] = 1.0f;
    renderState.word[12] = renderState.word[14] = 1;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        switch (tag) {
            case 16:
                stageWidth = s->FMReadInt();
                break;
            case 17:
                stageHeight = s->FMReadInt();
                break;
            case 18:
                framesPerSecond = s->FMReadInt();
                break;
            case 20:
                frameSkipEnabled = static_cast<uint8_t>(flag(s->FMReadInt()));
                break;
            case 21:
                screenValue = s->FMReadInt();
                break;
            case 22:
                screenFlag = static_cast<uint8_t>(flag(s->FMReadInt()));
                break;
            case 23:
                backgroundColour = static_cast<uint32_t>(s->FMReadInt());
                break;
            case 24:
                property24 = static_cast<uint8_t>(flag(s->FMReadInt()));
                break;
            case 29:
                stageOption.factor[0] = s->FMReadFloat();
                stageOption.factor[1] = s->FMReadFloat();
                break;
            case 32:
            case 34:
            case 35:
            case 36:
            case 37:
            case 38:
                // The tags skip 33, so the words do not follow them directly: 32 goes to word 0
                // and 34 to 38 go to words 1 to 5.
                renderState.word[tag == 32 ? 0 : tag - 33] = s->FMReadInt();
                break;
            case 40:
                stageFlag40 = static_cast<uint8_t>(flag(s->FMReadInt()));
                break;
            case 41:
            case 43:
            case 44:
            case 45:
            case 46:
            case 47:
                // The row goes on with a gap at 42: tag 41 fills word 6 and tags 43 to 47 fill
                // words 7 to 11.
                renderState.word[tag == 41 ? 6 : tag - 36] = s->FMReadInt();
                break;
            case 69:
                renderState.word[19] = flag(s->FMReadInt());
                break;
            case 104:
                audioSampleRate = s->FMReadInt();
                break;
            case 105:
                audioChannels = s->FMReadInt();
                break;
            case 106:
                audioBits = s->FMReadInt();
                break;
            case 149:
                // This flag is stored as one byte, unlike the other flags here, which take an int.
                flipOptionSource = static_cast<uint8_t>(flag(s->FMReadByte()));
                break;
            case 153:
            case 154:
            case 155:
                // Tags 153 to 155 fill words 12 to 14.
                renderState.word[tag - 141] = flag(s->FMReadInt());
                break;
            case 156:
                property156 = static_cast<uint8_t>(flag(s->FMReadInt()));
                break;
            case 157:
                renderState.word[15] = s->FMReadInt();
                break;
            case 161:
                renderState.word[17] = flag(s->FMReadInt());
                break;
            case 162:
                s->FMReadBuff(nullptr, s->FMReadInt());
                break;
            case 196:
                formatVersion = s->FMReadInt();
                if (formatVersion < 0) return PZ_LOAD_ERROR(ERR_FILETYPEERROR);
                break;
            case 197:
                stageOption.flags = static_cast<uint32_t>(s->FMReadInt());
                break;
            case 198:
                renderState.word[18] = flag(s->FMReadInt());
                break;
            case 199:
                stageOption.option11 = flag(s->FMReadInt());
                break;
            case 200:
                stageOption.scriptFlags = s->FMReadInt();
                break;
            case 250:
                stageObjectMode = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 251:
                property251 = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 252:
                numberFormat = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 253:
                contentEncoding = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 254:
                stringEncoding = static_cast<uint8_t>(s->FMReadByte());
                break;
            case 255:
                return ERR_OK;
            default:
                // A tag without a case above is either skipped by its listed payload or ends the
                // load.
                switch (ignoredProperty(tag)) {
                    case Payload::int32:
                        s->FMReadInt();
                        break;
                    case Payload::text:
                        s->FMReadTStr(nullptr, 0, false, wideStrings());
                        break;
                    case Payload::byte:
                        s->FMReadByte();
                        break;
                    case Payload::none:
                        return PZ_LOAD_ERROR(ERR_FILEID);
                }
                break;
        }
    }
}

// Bitmaps, then textures, of external kind 1 load their files, each followed by its linked cast
// when that cast has no pixels yet. A file that fails leaves its cast as it is.
void CPlayer::loadExternalPictures() {
    for (bool texture : {false, true}) {
        BMPDATA **table = texture ? casts.textures : casts.bitmaps;
        int32_t count = texture ? casts.textureCount : casts.bitmapCount;
        for (int32_t i = 0; table != nullptr && i < count; ++i) {
            BMPDATA *b = table[i];
            // The kind sits in the flag bits from 16 upward, and only kind 1 is loaded from a file
            // here.
            if (b == nullptr || ((b->flags & kBmpFlagKindMask) >> 16) != 1) continue;
            LoadExternalBitmap(i, texture);
            int32_t linked = b->linkedCast;
            // A linked cast is looked up in the same table as its owner, and one that already has
            // pixels is left alone.
            if (linked >= 0 && linked < count && table[linked] != nullptr &&
                table[linked]->pixels == nullptr)
                LoadExternalBitmap(linked, texture);
        }
    }
}

// Makes the empty table for one cast type. The declared size is noted even for types without a
// table, because loadBody sizes the name arrays from it.
int32_t CPlayer::makeCastTable(int type, int32_t n) {
    if (n < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    declaredSizes[type] = n;
    // For string lists only the count is kept here; no table is made.
    if (type == kCastStringList) {
        casts2.stringListCount = n;
        return ERR_OK;
    }
    int32_t *unused = nullptr;
    if (tableSlot(type, &unused) == nullptr) return ERR_OK;  // a type the player keeps no table of
    // A second size for a type: the first table goes, with what it held.
    freeCastTable(type);
    void **made = pzload::zeroedArray<void *>(int64_t{n} + 1);
    // The result is stored before it is tested. freeCastTable has already dropped the old table,
    // so after a failed allocation the type is left with a null table and a count of 0.
    setTable(type, made, made != nullptr ? n : 0);
    if (made == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    return ERR_OK;
}

int32_t CPlayer::LoadScriptCode() {
    CPZFile *s = contentStream;
    int32_t n = 0;
    if (int32_t r = readCount(&n); r != ERR_OK) return r;
    pzload::release(scriptCode);
    scriptCodeSize = 0;
    // The spare byte stays zero after the code. A repeated script section replaces the earlier
    // one, released above.
    scriptCode = pzload::zeroedArray<uint8_t>(int64_t{n} + 1);
    if (scriptCode == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    s->FMReadBuff(scriptCode, n);
    // A short read is not noticed here; the next readTag in loadBody reports it.
    scriptCodeSize = n;
    return ERR_OK;
}

int32_t CPlayer::LoadExtension() {
    if (contentStream->FMReadByte() != kExtensionDelayed) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
    return LoadDelayedDataTable();
}

// Runs over the body's tags until 0xFF. A section reader consumes exactly its own section and
// gives control back here for the next tag.
int32_t CPlayer::loadBody() {
    CPZFile *s = contentStream;
    bool namesMade = false;
    for (;;) {
        int tag = 0;
        if (int32_t r = readTag(&tag); r != ERR_OK) return r;
        int32_t result = ERR_OK;
        if (tag >= 0xE0 && tag <= 0xEE) {
            // 0xEE is the only size tag with a byte in front of its count, and that byte has to be
            // read past.
            if (tag == 0xEE) s->FMReadByte();
            result = makeCastTable(kSizeTagTypes[tag - 0xE0], s->FMReadInt());
        } else if (tag >= 0x80 && tag <= 0x8B) {
            // These tags carry no payload, so the next byte is already another tag.
            continue;
        } else {
            switch (tag) {
                case kBodyCasts:
                    // Casts are refused until 0xEF has given a score count above 0.
                    if (scoreCount == 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                    // The name arrays are made once, at the first cast section, from the sizes
                    // declared up to then. castNameCounts keeps the length each was made with.
                    if (!namesMade) {
                        namesMade = true;
                        for (int t = 0; t < kCastTypeCount; ++t) {
                            if (declaredSizes[t] == 0 || castNames[t] != nullptr) continue;
                            castNames[t] = pzload::zeroedArray<char *>(declaredSizes[t]);
                            if (castNames[t] == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                            castNameCounts[t] = declaredSizes[t];
                        }
                    }
                    result = LoadCast();
                    break;
                case kBodyScores:
                    result = LoadMultiScore();
                    break;
                case kBodyScript:
                    result = LoadScriptCode();
                    break;
                case kBodyScoreCount: {
                    int32_t n = s->FMReadInt();
                    if (n < 0) return PZ_LOAD_ERROR(ERR_FILEFORMAT);
                    releaseScores();
                    scores = pzload::zeroedArray<SCORE>(n);
                    if (scores == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
                    // Set only after the array exists, so a failed allocation does not leave a
                    // count for an array that is not there.
                    scoreCount = n;
                    break;
                }
                case kBodyEnd:
                    return finishBody();
                default:
                    return PZ_LOAD_ERROR(ERR_FILEID);
            }
        }
        if (result != ERR_OK) return result;
    }
}

// A fixed order holds here: the compressed section is finished first, then the delayed data is
// read from the same stream, and only then is the stream dropped. An error returns at once, and
// what was loaded stays with the player.
int32_t CPlayer::finishBody() {
    CPZFile *s = contentStream;
    if (compressionMode == kPzStoredChunked || compressionMode == kPzStoredZlib) {
        if (int32_t result = finishSection(); result != ERR_OK) return result;
    } else if (s->FMError() != 0) {
        return PZ_LOAD_ERROR(ERR_FILEREAD);
    } else if (s->FMEof()) {
        return PZ_LOAD_ERROR(ERR_FILEREACHDEOF);
    }
    if (hasDelayedData) {
        if (int32_t result = LoadExtension(); result != ERR_OK) return result;
    }
    dropStream();
    for (int32_t i = 0; casts2.midis != nullptr && i <= casts2.midiCount; ++i) {
        if (casts2.midis[i] == nullptr) continue;
        if (int32_t result = MakeMidiTempFile(casts2.midis[i]); result != ERR_OK) return result;
    }
    for (int32_t i = 0; casts.movies != nullptr && i < casts.movieCount; ++i) {
        if (int32_t result = MakeMovieTempFile(casts.movies[i]); result != ERR_OK) return result;
    }
    // Comes last among the steps that build casts, and cannot fail the load: a picture that does
    // not load leaves its cast as it is.
    loadExternalPictures();
    // With any other encoding the player's code page stays as it was.
    if (contentEncoding == kPzEncodingUtf8) codePage = kPzCodePageUtf8;
    return ERR_OK;
}

POINT CPlayer::GetStageSize() { return POINT{stageWidth, stageHeight}; }

// Hands out the player's own string and not a copy, so the caller must not free it.
const char *CPlayer::GetJumpProjectName() { return jumpProjectName; }
