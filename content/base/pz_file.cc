// The content byte stream: file layer, memory layer with windowed inflating, and the
// static-frequency range decoder (see pz_file.h for the contract).
//
// Inflating keeps one 4096-byte input window and one 4096-byte output window: the cursor walks
// the output window and the decompressed bytes end at zlib's output pointer, so a section of any
// size is read without a buffer for the whole of it. A read never takes bytes beyond that end:
// when the stream ends with fewer bytes than a read needs, the read sets the end flag.
#include "content/base/pz_file.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "content/base/pz_str_code.h"

namespace {

// Starts at the highest byte and shifts down to the first: bytes 34 12 (hex) become 0x1234. n may
// be at most 4.
uint32_t loadLE(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The part of a file-given string count that is ever read: a string of kPzFileMaxStr or more is
// skipped, so an array allocated for it needs no room for it (and a count near 2^31 never sizes
// an allocation).
int32_t readableCount(int32_t n) { return n > 0 && n < kPzFileMaxStr ? n : 0; }

// Copying the bits avoids the aliasing violation a pointer cast would cause.
float floatOf(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

CPZFile::CPZFile() = default;

CPZFile::~CPZFile() {
    // Must come before FLClose: leaving the mode frees both windows and runs the end callback
    // while the file is still open.
    if (inflating_) FMExitUncompressMode();
    FLClose();
}

// ---------------------------------------------------------------------------------------------
// File layer

int CPZFile::flOpen(const char *path, const char *mode) {
    // A reopened stream drops its old file and starts with a fresh error state; this is where a
    // recorded file error gets cleared.
    FLClose();
    flEof_ = false;
    fmEof_ = false;
    file_ = path != nullptr ? PZfopen(path, mode) : nullptr;
    flError_ = file_ != nullptr ? 0 : kPzFileErrorState;
    return file_ != nullptr ? 1 : 0;
}

int CPZFile::FLReadOpen(void *, const char *path) { return flOpen(path, "rb"); }

int CPZFile::FLWriteOpen(void *, const char *path) { return flOpen(path, "wb"); }

void CPZFile::FLClose() {
    if (file_ != nullptr) {
        PZfclose(file_);
        file_ = nullptr;
    }
    // While inflating, the read cursor points into this window, so it must outlive the file;
    // FMExitUncompressMode frees it then.
    if (!inflating_) {
        free(outWindow_);
        outWindow_ = nullptr;
    }
}

void CPZFile::setError(int32_t code) {
    // The first error sticks and later ones are dropped. Passing 0 changes nothing, so callers can
    // hand over a PZferror result unchecked.
    if (flError_ == 0) flError_ = code;
}

void CPZFile::flNoteRead(long got, long wanted) {
    if (file_ != nullptr) setError(PZferror(file_));
    if (got < wanted) flEof_ = true;
}

// Reads n bytes; the missing ones read as 0.
void CPZFile::flRead(void *buffer, int n) {
    long got = 0;
    if (file_ != nullptr) got = PZfread(buffer, 1, static_cast<size_t>(n), file_);
    // A negative result counts as nothing read; otherwise the zero fill below would start before
    // the buffer.
    if (got < 0) got = 0;
    if (got < n) memset(static_cast<uint8_t *>(buffer) + got, 0, static_cast<size_t>(n - got));
    flNoteRead(got, n);
}

uint32_t CPZFile::flReadLE(int n) {
    // Four bytes bound n: callers pass 1 to 4.
    uint8_t b[4];
    flRead(b, n);
    return loadLE(b, n);
}

int CPZFile::FLReadByte() { return static_cast<int>(flReadLE(1)); }
int CPZFile::FLReadWord() { return static_cast<int>(flReadLE(2)); }
int CPZFile::FLRead3Byte() { return static_cast<int>(flReadLE(3)); }
int CPZFile::FLReadInt() { return static_cast<int>(flReadLE(4)); }
float CPZFile::FLReadFloat() { return floatOf(flReadLE(4)); }

int CPZFile::FLReadCh() { return file_ != nullptr ? PZfgetc(file_) : -1; }

void CPZFile::FLReadBuff(void *buffer, int n) {
    if (n <= 0) return;
    if (buffer == nullptr) {
        // Skipping seeks instead of reading, so it never sets the end flag, even when it moves
        // past the end of the file.
        if (file_ == nullptr || PZfseek(file_, n, SEEK_CUR) != 0) setError(kPzFileErrorState);
        return;
    }
    flRead(buffer, n);
}

char *CPZFile::FLReadStr(char *buffer, int capacity, bool allocate) {
    int32_t n = FLReadInt();
    if (allocate) {
        // Room for the text and its terminator: a length of 5 allocates 6 bytes, while a string
        // that will be skipped gets 1.
        capacity = readableCount(n) + 1;
        buffer = new (std::nothrow) char[static_cast<size_t>(capacity)];
        if (buffer != nullptr) buffer[0] = '\0';
    }
    if (n <= 0) return buffer;
    if (buffer != nullptr && n < kPzFileMaxStr) {
        // The terminator counts, so 10 bytes of text need a capacity of 11. The text is skipped
        // before null is returned, which leaves the stream at the next field.
        if (n + 1 > capacity) {
            buffer[0] = '\0';
            FLReadBuff(nullptr, n);
            return nullptr;
        }
        flRead(buffer, n);
        buffer[n] = '\0';
        return buffer;
    }
    // Reached without a buffer or with a string of kPzFileMaxStr or more. The bytes are still
    // passed over so that following fields stay aligned.
    if (buffer != nullptr) buffer[0] = '\0';
    FLReadBuff(nullptr, n);
    return buffer;
}

// Skips `count` 16-bit units (count >= 0) of the file layer.
void CPZFile::flSkipUnits(int32_t count) {
    // Two skips of `count` bytes stand for 2 * count, which could overflow int for a large count.
    FLReadBuff(nullptr, count);
    FLReadBuff(nullptr, count);
}

// A wide string from the file layer or from the current FM layer.
wchar_t *CPZFile::readWide(wchar_t *buffer, int capacity, bool allocate, bool fileLayer) {
    int32_t n = fileLayer ? FLReadInt() : FMReadInt();
    // The skip has to go through the layer the count came from, or the two positions would drift
    // apart.
    auto skip = [&]() { fileLayer ? flSkipUnits(n) : fmSkipCount(n, 2); };
    if (allocate) {
        capacity = readableCount(n) + 1;
        buffer = new (std::nothrow) wchar_t[static_cast<size_t>(capacity)];
        if (buffer != nullptr) buffer[0] = 0;
    }
    // Tested before any skip, as a negative count gives no distance to move. A newly allocated
    // array is returned as an empty string.
    if (n < 0) {
        setError(kPzFileErrorState);
        return buffer;
    }
    if (n > 0 && buffer != nullptr && n < kPzFileMaxStr) {
        if (n + 1 > capacity) {
            buffer[0] = 0;
            skip();
            return nullptr;
        }
        // Units are read one at a time because wchar_t may be wider than 16 bits, and so that the
        // range decoder applies when it is active.
        for (int32_t i = 0; i < n; ++i)
            buffer[i] = static_cast<wchar_t>(fileLayer ? FLReadWord() : FMReadWord());
        buffer[n] = 0;
        return buffer;
    }
    if (buffer != nullptr) buffer[0] = 0;
    // A count of 0 also ends up here and skips nothing, leaving the buffer empty.
    skip();
    return buffer;
}

wchar_t *CPZFile::FLReadWStr(wchar_t *buffer, int capacity, bool allocate) {
    return readWide(buffer, capacity, allocate, true);
}

int CPZFile::FLWriteBuff(const void *data, int n) {
    if (file_ == nullptr) return kPzFileErrorState;
    // The n > 0 test keeps the null pointer of an empty FLWriteStr from reaching PZfwrite. Since
    // the returned state is sticky, a failure in an earlier write shows up here too.
    if (n > 0 && PZfwrite(data, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n))
        setError(kPzFileErrorState);
    setError(PZferror(file_));
    return flError_;
}

int CPZFile::FLWriteByte(int value) {
    uint8_t b[1] = {static_cast<uint8_t>(value)};
    return FLWriteBuff(b, 1);
}

int CPZFile::FLWriteWord(int value) {
    uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return FLWriteBuff(b, 2);
}

int CPZFile::FLWriteInt(int value) {
    // Going through unsigned makes the shifts well defined for negative values: -2 is written as
    // FE FF FF FF.
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return FLWriteBuff(b, 4);
}

int CPZFile::FLWriteFloat(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return FLWriteInt(static_cast<int>(bits));
}

int CPZFile::FLWriteStr(const char *text) {
    int n = text != nullptr ? static_cast<int>(strlen(text)) : 0;
    // The length leaves out the terminator, as FLReadStr expects, and null text is written as a
    // length of 0.
    FLWriteInt(n);
    return FLWriteBuff(text, n);
}

int CPZFile::FLWriteWStr(const wchar_t *text) {
    int n = 0;
    while (text != nullptr && text[n] != 0) ++n;
    FLWriteInt(n);
    // FLWriteWord keeps the low 16 bits of each character, matching the unit size that FLReadWStr
    // reads.
    for (int i = 0; i < n; ++i) FLWriteWord(static_cast<int>(text[i]));
    return flError_;
}

void CPZFile::FLSeek(long position) {
    if (position < 0) return;
    // The end flag is left as it was, so a seek back after a short read does not clear it.
    if (file_ == nullptr || PZfseek(file_, position, SEEK_SET) != 0) setError(kPzFileErrorState);
}

long CPZFile::FLGetPos() {
    long at = 0;
    if (file_ == nullptr || PZfgetpos(file_, &at) != 0) return 0;
    return at;
}

long CPZFile::FLGetFileSize() { return file_ != nullptr ? PZfgetsize(file_) : 0; }

int CPZFile::FLEof() { return flEof_ ? 1 : 0; }

int CPZFile::FLError() { return flError_; }

// ---------------------------------------------------------------------------------------------
// Memory layer

bool CPZFile::cursorValid() const {
    // While inflating, memEnd_ is null and zlib's output pointer marks the end of the readable
    // bytes.
    if (inflating_) {
        return outWindow_ != nullptr && memCur_ >= outWindow_ && memCur_ <= zs_.next_out &&
               zs_.next_out <= outWindow_ + kPzFileWindow;
    }
    return memCur_ == nullptr || (memEnd_ != nullptr && memCur_ <= memEnd_);
}

void CPZFile::FMInit(const void *block, long length) {
    if (block == nullptr) {
        memCur_ = nullptr;
        memEnd_ = nullptr;
    } else {
        memCur_ = static_cast<const uint8_t *>(block);
        // The block is referenced, not copied, so it must outlive its reads. A negative length
        // counts as an empty block.
        memEnd_ = memCur_ + std::max(length, 0L);
    }
    fmEof_ = false;
}

int CPZFile::FMEof() {
    // After a section inflated from the file, the cursor is null again and the file layer's flag
    // is the one that answers.
    if (memoryActive()) return fmEof_ ? 1 : 0;
    return FLEof();
}

int CPZFile::FMError() {
    if (inflating_) return zResult_;
    return flError_;
}

bool CPZFile::fmTake(int n) {
    if (inflating_) {
        if (FMUncompress(n) != 0 || !inflating_) {
            fmEof_ = true;
            return false;
        }
        // FMUncompress also returns 0 when the stream ended with fewer than n bytes in the window,
        // so the amount has to be checked again. A short read consumes nothing.
        if (zs_.next_out - memCur_ < n) {
            fmEof_ = true;
            return false;
        }
        return true;
    }
    if (memEnd_ - memCur_ < n) {
        fmEof_ = true;
        return false;
    }
    return true;
}

uint32_t CPZFile::fmReadLE(int n) {
    // The decoder is asked first: once started it takes precedence even over an active memory
    // block.
    if (rcMode_) return rcReadLE(n);
    if (!memoryActive()) return flReadLE(n);
    if (!fmTake(n)) return 0;
    uint32_t v = loadLE(memCur_, n);
    memCur_ += n;
    // Runs after the value is loaded, because it may free the window. Closing the section at its
    // last byte lets the next read continue in the source behind it.
    if (inflating_) FMCheckUncompressEof();
    assert(cursorValid());
    return v;
}

int CPZFile::FMReadByte() { return static_cast<int>(fmReadLE(1)); }
int CPZFile::FMReadWord() { return static_cast<int>(fmReadLE(2)); }
int CPZFile::FMRead3Byte() { return static_cast<int>(fmReadLE(3)); }
int CPZFile::FMReadInt() { return static_cast<int>(fmReadLE(4)); }
float CPZFile::FMReadFloat() { return floatOf(fmReadLE(4)); }

void CPZFile::FMReadBuff(void *buffer, int n) {
    if (n <= 0) return;
    if (rcMode_) {
        RCReadBuff(buffer, n);
        return;
    }
    if (!memoryActive()) {
        FLReadBuff(buffer, n);
        return;
    }
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (inflating_) {
        while (n > 0 && inflating_) {
            // FMUncompress abandons the section when asked for more than a window, so large reads
            // go in pieces: 10000 bytes become 4096, 4096 and 1808.
            int step = std::min(n, kPzFileWindow);
            if (FMUncompress(step) != 0 || !inflating_) {
                fmEof_ = true;
                return;
            }
            int have = static_cast<int>(std::min<ptrdiff_t>(zs_.next_out - memCur_, step));
            if (out != nullptr) {
                memcpy(out, memCur_, static_cast<size_t>(have));
                out += have;
            }
            memCur_ += have;
            n -= have;
            // This may leave the mode and move the cursor back to the source; the loop condition
            // then stops the read, so it never runs on into the bytes behind the section.
            FMCheckUncompressEof();
            assert(cursorValid());
            // Must follow the end check, since leaving a finished section clears the flag that
            // this sets.
            if (have < step) {
                fmEof_ = true;
                return;
            }
        }
        return;
    }
    ptrdiff_t left = memEnd_ - memCur_;
    ptrdiff_t take = std::min<ptrdiff_t>(n, left);
    // The flag is set as soon as a read reaches the block's end, even when it got all it asked
    // for. With 8 bytes left, reading 8 here sets it, while two FMReadInt calls do not.
    if (take >= left) fmEof_ = true;
    if (out != nullptr) memcpy(out, memCur_, static_cast<size_t>(take));
    memCur_ += take;
    assert(cursorValid());
}

void CPZFile::fmSkipCount(int32_t count, int unit) {
    if (count < 0) {
        setError(kPzFileErrorState);
        return;
    }
    // 64 bits, because count * 2 can exceed int: 0x60000000 units are 3221225472 bytes, skipped as
    // 2147483647 and then 1073741825.
    int64_t bytes = static_cast<int64_t>(count) * unit;
    while (bytes > 0) {
        int step = static_cast<int>(std::min<int64_t>(bytes, INT32_MAX));
        FMReadBuff(nullptr, step);
        bytes -= step;
        // Stops at the end flag, so a huge count over a short memory block ends early.
        if (FMEof()) return;
    }
}

char *CPZFile::FMReadStr(char *buffer, int capacity, bool allocate) {
    if (!memoryActive() && !rcMode_) return FLReadStr(buffer, capacity, allocate);
    int32_t n = FMReadInt();
    if (allocate) {
        // One byte more than FLReadStr allocates, so that the text can end in two zero bytes.
        capacity = readableCount(n) + 2;
        buffer = new (std::nothrow) char[static_cast<size_t>(capacity)];
        if (buffer != nullptr) buffer[0] = buffer[1] = '\0';
    }
    if (n <= 0) return buffer;
    if (buffer == nullptr || n >= kPzFileMaxStr) {
        if (buffer != nullptr) buffer[0] = '\0';
        fmSkipCount(n, 1);
        return buffer;
    }
    if (n + 1 > capacity) {
        buffer[0] = '\0';
        // The text is consumed even though it does not fit, so the next read starts at the
        // following field.
        fmSkipCount(n, 1);
        return nullptr;
    }
    FMReadBuff(buffer, n);
    buffer[n] = '\0';
    // The second zero is written only where the capacity allows; a caller's buffer may have room
    // for just one.
    if (n + 2 <= capacity) buffer[n + 1] = '\0';
    if (ConvertStrCode == nullptr) return buffer;
    // Callers must use the returned pointer rather than the buffer they passed, as the converter
    // decides what comes back.
    return ConvertStrCode(buffer, capacity, !allocate, allocate, false);
}

wchar_t *CPZFile::FMReadWStr(wchar_t *buffer, int capacity, bool allocate) {
    return readWide(buffer, capacity, allocate, !memoryActive() && !rcMode_);
}

char *CPZFile::FMReadTStr(char *buffer, int capacity, bool allocate, bool wide) {
    if (!wide) return FMReadStr(buffer, capacity, allocate);
    if (buffer == nullptr && !allocate) {
        // With nowhere to put the text, the count is still read and its units skipped.
        fmSkipCount(FMReadInt(), 2);
        return nullptr;
    }
    // The units go into a temporary array first, because their number must be known before the
    // byte buffer is sized.
    wchar_t *units = FMReadWStr(nullptr, 0, true);
    int count = 0;
    while (units != nullptr && units[count] != 0) ++count;
    if (allocate) {
        // Two bytes per unit plus the terminator: 3 units give 7 bytes.
        capacity = 2 * count + 1;
        buffer = new (std::nothrow) char[static_cast<size_t>(capacity)];
    }
    if (buffer != nullptr && capacity > 0) {
        // Keeps the result an empty string when the temporary array could not be allocated.
        buffer[0] = '\0';
        if (units != nullptr) PZwcstombs(buffer, units, static_cast<size_t>(capacity));
    }
    delete[] units;
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Inflating

int CPZFile::FMEnterUncompressMode(int n, PZFileEndCallback callback, void *user) {
    if (inflating_) return -1;
    // The callback is not stored on this path, so it will not be called for an empty section.
    if (n <= 0) return 0;  // nothing to inflate: the mode is not entered
    inflating_ = true;
    fmEof_ = false;  // a new section: the end of the previous one is behind us
    // A null saved cursor tells fmRefill to take the compressed bytes from the file; otherwise
    // they come from the memory block.
    savedCur_ = memCur_;
    savedEnd_ = memEnd_;
    compressedLeft_ = n;
    endCallback_ = callback;
    endUser_ = user;
    streamEnded_ = false;
    inWindow_ = static_cast<uint8_t *>(malloc(kPzFileWindow));
    outWindow_ = static_cast<uint8_t *>(malloc(kPzFileWindow));
    // Zeroed before the allocation check, because a failed allocation leaves through
    // FMExitUncompressMode, which calls inflateEnd and reads avail_in.
    zs_ = z_stream{};
    if (inWindow_ == nullptr || outWindow_ == nullptr) {
        zResult_ = Z_MEM_ERROR;
        FMExitUncompressMode();
        return Z_MEM_ERROR;
    }
    memCur_ = outWindow_;
    memEnd_ = nullptr;
    zs_.next_out = outWindow_;
    zs_.avail_out = kPzFileWindow;
    // zlib compares just the first character of the version string with its own, plus the size of
    // z_stream.
    zResult_ = inflateInit_(&zs_, "1.2.3", static_cast<int>(sizeof(z_stream)));
    if (zResult_ != Z_OK) {
        // Copied first, because the end callback may use this stream again and change zResult_.
        int result = zResult_;
        FMExitUncompressMode();
        return result;
    }
    return zResult_;
}

// Fills the input window from the compressed source; the number of bytes now available.
int CPZFile::fmRefill() {
    // Capped by what is left of the section, so zlib never sees bytes that follow it: 10000
    // compressed bytes load as 4096, 4096 and 1808.
    int want = std::min(compressedLeft_, kPzFileWindow);
    int got = 0;
    if (savedCur_ != nullptr) {
        got = static_cast<int>(std::min<ptrdiff_t>(want, savedEnd_ - savedCur_));
        if (got < want) fmEof_ = true;
        memcpy(inWindow_, savedCur_, static_cast<size_t>(std::max(got, 0)));
        // The source cursor runs ahead of zlib by whatever is still in the input window;
        // FMExitUncompressMode takes that part back.
        savedCur_ += got;
    } else if (want > 0 && file_ != nullptr) {
        long read = PZfread(inWindow_, 1, static_cast<size_t>(want), file_);
        got = read > 0 ? static_cast<int>(read) : 0;
        flNoteRead(got, want);
    }
    compressedLeft_ -= got;
    zs_.next_in = inWindow_;
    zs_.avail_in = static_cast<uInt>(got);
    return got;
}

int CPZFile::FMUncompress(int k) {
    if (!inflating_) return 0;
    if (k > kPzFileWindow) {
        zResult_ = kPzFileZBufferTooSmall;
        setError(kPzFileZBufferTooSmall);
        FMExitUncompressMode();
        return kPzFileZBufferTooSmall;
    }
    // Bytes already decompressed but not yet read. If they cover the request, zlib is not called.
    ptrdiff_t unread = zs_.next_out - memCur_;
    if (unread >= k) return 0;
    // Slides the unread bytes to the front when the free tail is too short. With 100 unread, 50
    // free and k = 200, the 100 bytes move and 3996 become free. The ranges can overlap, hence
    // memmove. Pointers into the window held from earlier are no longer valid afterwards.
    if (static_cast<ptrdiff_t>(zs_.avail_out) < k - unread) {
        memmove(outWindow_, memCur_, static_cast<size_t>(unread));
        memCur_ = outWindow_;
        zs_.next_out = outWindow_ + unread;
        zs_.avail_out = static_cast<uInt>(kPzFileWindow - unread);
    }
    // Fills the whole window rather than just k bytes, so a run of small reads mostly ends at the
    // early return above.
    while (zs_.avail_out > 0 && !streamEnded_) {
        if (zs_.avail_in == 0) {
            fmRefill();
            // Asked only when the source is the file. Without this test a failed read would look
            // to zlib like missing input.
            if (savedCur_ == nullptr && file_ != nullptr && PZferror(file_) != 0) {
                zResult_ = kPzFileZFileError;
                setError(kPzFileZFileError);
                FMExitUncompressMode();
                return kPzFileZFileError;
            }
        }
        int result = inflate(&zs_, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            streamEnded_ = true;
            break;
        }
        // Truncated input ends here as well: with no input and no progress inflate returns
        // Z_BUF_ERROR, so the loop cannot spin.
        if (result != Z_OK) {
            zResult_ = result;
            setError(result);
            FMExitUncompressMode();
            return result;
        }
    }
    return 0;
}

void CPZFile::FMCheckUncompressEof() {
    // Both conditions are needed: zlib can reach the end of the stream while decompressed bytes
    // still wait in the window.
    if (inflating_ && streamEnded_ && memCur_ >= zs_.next_out) FMExitUncompressMode();
}

void CPZFile::FMExitUncompressMode() {
    if (!inflating_) return;
    // A section read to its end leaves the memory layer readable; one left early or broken sets
    // the end flag.
    const bool finished = streamEnded_ && zResult_ == Z_OK && memCur_ >= zs_.next_out;
    inflating_ = false;
    streamEnded_ = false;
    compressedLeft_ = 0;
    // Computed before zs_ is cleared. If zlib left 96 loaded bytes unused, the cursor steps back
    // 96 and the block continues right behind the compressed data. For a file source it becomes
    // null, which makes the memory layer inactive.
    const uint8_t *source = savedCur_ != nullptr ? savedCur_ - zs_.avail_in : nullptr;
    inflateEnd(&zs_);
    zs_ = z_stream{};
    free(inWindow_);
    free(outWindow_);
    inWindow_ = nullptr;
    outWindow_ = nullptr;
    memEnd_ = savedEnd_;
    memCur_ = source;
    savedCur_ = nullptr;
    savedEnd_ = nullptr;
    fmEof_ = !finished;
    // The callback is taken out of the members and called last, when the stream has fully left the
    // mode. It can therefore start a new section, and it is not called a second time for this one.
    PZFileEndCallback callback = endCallback_;
    void *user = endUser_;
    endCallback_ = nullptr;
    endUser_ = nullptr;
    if (callback != nullptr) callback(user);
}

// ---------------------------------------------------------------------------------------------
// Range decoder

void CPZFile::InitRCDecoder() {
    // Set even if the table is rejected below, so FM reads then give 0 bytes instead of falling
    // back to another layer.
    rcMode_ = true;
    uint32_t freq[256];
    // 64 bits hold the sum of 256 32-bit frequencies without wrapping, so a wrapped sum cannot
    // pass for a matching total.
    uint64_t sum = 0;
    for (uint32_t &f : freq) {
        f = static_cast<uint32_t>(FLReadInt());
        sum += f;
    }
    uint32_t total = static_cast<uint32_t>(FLReadInt());
    rcCum_[0] = 0;
    // Symbol s owns the values from rcCum_[s] up to, but not including, rcCum_[s + 1]: frequencies
    // 3, 0, 5 give 0, 3, 3, 8.
    for (int s = 0; s < 256; ++s) rcCum_[s + 1] = rcCum_[s] + freq[s];
    rcRange_ = 0xFFFFFFFFu;
    rcCode_ = 0;
    // The code takes its first byte as the highest, unlike the little-endian numbers in the table
    // before it.
    for (int i = 0; i < 4; ++i) rcCode_ = (rcCode_ << 8) | static_cast<uint32_t>(FLReadByte());
    if (total == 0 || total > kPzRcMaxTotal || sum != total) {
        // A total of 0 makes RCReadByte return before it divides or takes a byte from the file.
        rcTotal_ = 0;
        setError(kPzFileErrorState);
        return;
    }
    rcTotal_ = total;
    // The highest symbol with a nonzero frequency, kept for the clamp in RCReadByte.
    rcLastSymbol_ = rcSearch(total - 1);
}

// The smallest symbol s with v < c[s + 1]: symbols of frequency 0 are never chosen.
uint32_t CPZFile::rcSearch(uint32_t v) const {
    // Binary search over the cumulative table; v must be below the total, or the result would be
    // 256. With 0, 3, 3, 8, v = 2 finds symbol 0 and v = 3 finds symbol 2, passing over the empty
    // symbol 1.
    uint32_t lo = 0, hi = 256;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (v < rcCum_[mid + 1])
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int CPZFile::RCReadByte() {
    if (rcTotal_ == 0) return 0;
    // Never 0: the range is at least 2^24 between calls and the total at most 2^24.
    uint32_t r = rcRange_ / rcTotal_;
    uint32_t v = rcCode_ / r;
    // Integer division leaves a remainder at the top of the range, so v can reach the total or
    // more. With range 0xFFFFFFFF and total 8, r is 536870911 and a code of 4294967290 gives v =
    // 8, which is clamped to the last symbol.
    uint32_t s = v >= rcTotal_ - 1 ? rcLastSymbol_ : rcSearch(v);
    rcCode_ -= r * rcCum_[s];
    // The last symbol also takes that remainder, which keeps the code below the range. In the same
    // example, a last symbol covering 3 to 8 gets 2684354562 instead of 5 * r = 2684354555.
    if (rcCum_[s + 1] == rcTotal_)
        rcRange_ -= r * rcCum_[s];
    else
        rcRange_ = r * (rcCum_[s + 1] - rcCum_[s]);
    // Restores the lower bound that the division relies on. A chosen symbol has a nonzero
    // frequency, so the range is at least 1 and three bytes are enough.
    while (rcRange_ < (1u << 24)) {
        rcRange_ <<= 8;
        rcCode_ = (rcCode_ << 8) | static_cast<uint32_t>(FLReadByte());
    }
    return static_cast<int>(s);
}

uint32_t CPZFile::rcReadLE(int n) {
    uint32_t v = 0;
    // Bytes are decoded one after another, lowest first, so a number takes n symbols from the
    // coded stream.
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(RCReadByte()) << (8 * i);
    return v;
}

void CPZFile::RCReadBuff(void *buffer, int n) {
    uint8_t *out = static_cast<uint8_t *>(buffer);
    // Past the end of the file only zeros feed the decoder: the read stops at the first byte
    // decoded while the end flag is set, so that a huge count from a broken file cannot spin.
    for (int i = 0; i < n; ++i) {
        // Decodes even without a buffer, because coded symbols have no fixed size and cannot be
        // skipped by seeking.
        int b = RCReadByte();
        if (out != nullptr) out[i] = static_cast<uint8_t>(b);
        if (flEof_) return;
    }
}

int CPZFile::RCReadWord() { return static_cast<int>(rcReadLE(2)); }
int CPZFile::RCRead3Byte() { return static_cast<int>(rcReadLE(3)); }
int CPZFile::RCReadInt() { return static_cast<int>(rcReadLE(4)); }
float CPZFile::RCReadFloat() { return floatOf(rcReadLE(4)); }
