// The content byte stream: how content files, cast packages and delayed cast data are read (and
// a few files written). One CPZFile offers three layers, picked per call by its state:
//   - the file layer (FL*), over a PZFILE of the portability layer, so "/assets/" paths read the
//     current instance's Java assets;
//   - the memory layer (FM*), over a memory block or, while inflating, over a 4096-byte window
//     that zlib fills from the file or from a memory block; without a memory layer FM reads go
//     to the file layer;
//   - a static-frequency range decoder (RC*) that decodes bytes from the file layer; once
//     started, every FM read decodes through it until the stream is destroyed.
// All numbers are little-endian. Short reads never fail loudly: they set the layer's end flag
// and read as 0. Nothing here logs or locks; a stream belongs to one thread.
//
// Strings: a string read into a caller's buffer takes the buffer's capacity (characters,
// terminator included). One that does not fit, before or after the SJIS-to-UTF-8 conversion, is
// skipped: the buffer is left empty and null is returned. Strings of 0x8000 bytes (or units) or
// more are skipped, as are strings read without a buffer. A negative length reads and moves
// nothing and sets the error state. Arrays the stream allocates come from new[] and are the
// caller's to delete[].
#pragma once

#include <cstdint>

#include <zlib.h>

#include "content/base/pz_port.h"

// Called once when an inflated section ends (or inflating is abandoned), with its user data.
using PZFileEndCallback = void (*)(void *user);

// Size of each inflate window, and the most a single FMUncompress may ask for.
constexpr int kPzFileWindow = 4096;
// Strings of this many bytes or units, or more, are skipped.
constexpr int32_t kPzFileMaxStr = 0x8000;
// Largest frequency total the range decoder accepts (so that range / total is never 0).
constexpr uint32_t kPzRcMaxTotal = 1u << 24;

// Error states FLError and FMError answer besides 0 (none) and zlib's own results: a failed file
// operation, a negative count or an abandoned section; an FMUncompress that asked for more than a
// window; and a compressed section whose source file failed.
constexpr int32_t kPzFileErrorState = -1;
constexpr int kPzFileZBufferTooSmall = -5;
constexpr int kPzFileZFileError = -2;

class CPZFile {
  public:
    CPZFile();
    ~CPZFile();
    CPZFile(const CPZFile &) = delete;
    CPZFile &operator=(const CPZFile &) = delete;

    // ---- File layer ----
    // Clear both end flags and open `path` for binary reading / writing; 1, or 0 with error
    // state -1. `context` is not used.
    int FLReadOpen(void *context, const char *path);
    int FLWriteOpen(void *context, const char *path);
    void FLClose();
    int FLReadByte();
    int FLReadWord();
    int FLRead3Byte();
    int FLReadInt();
    float FLReadFloat();
    int FLReadCh();  // one byte, flags untouched (-1 at the end)
    // n <= 0 does nothing; a null buffer skips n bytes.
    void FLReadBuff(void *buffer, int n);
    // int32 length, then the bytes. With `allocate` a new array of n + 1 bytes becomes the
    // buffer (and the capacity); for a string that is skipped, of 1 byte.
    char *FLReadStr(char *buffer, int capacity, bool allocate);
    // int32 count of 16-bit units, each widened into one wide character.
    wchar_t *FLReadWStr(wchar_t *buffer, int capacity, bool allocate);
    int FLWriteByte(int value);
    int FLWriteWord(int value);
    int FLWriteInt(int value);
    int FLWriteFloat(float value);
    int FLWriteBuff(const void *data, int n);
    int FLWriteStr(const char *text);
    int FLWriteWStr(const wchar_t *text);
    void FLSeek(long position);  // absolute; negative positions are ignored
    long FLGetPos();             // 0 on failure
    long FLGetFileSize();
    int FLEof();
    int FLError();

    // ---- Memory layer ----
    // The block becomes the memory layer (its end flag cleared); (null, 0) leaves it inactive.
    void FMInit(const void *block, long length);
    const uint8_t *FMGetMemoryPtr() const { return memCur_; }
    int FMEof();
    // The zlib result while inflating; otherwise the error state (file errors, negative counts,
    // an abandoned section).
    int FMError();
    int FMReadByte();
    int FMReadWord();
    int FMRead3Byte();
    int FMReadInt();
    float FMReadFloat();
    void FMReadBuff(void *buffer, int n);
    void FMReadFloatBuff(void *buffer, int n) { FMReadBuff(buffer, n); }
    void FMReadFloatBuff16(void *buffer, int n) { FMReadBuff(buffer, n); }
    // With `allocate` a new array of n + 2 bytes (2 for a skipped string). The text is converted as
    // the content asks (SJIS to UTF-8), in place in a caller's buffer.
    char *FMReadStr(char *buffer, int capacity, bool allocate);
    wchar_t *FMReadWStr(wchar_t *buffer, int capacity, bool allocate);
    // `wide`: the string is 16-bit units, turned into 8-bit text with PZwcstombs.
    char *FMReadTStr(char *buffer, int capacity, bool allocate, bool wide);

    // Starts inflating the next n compressed bytes (zlib format) of the current source; -1 when
    // already inflating, else zlib's result (0 when started; n = 0 starts nothing).
    int FMEnterUncompressMode(int n, PZFileEndCallback callback, void *user);
    void FMExitUncompressMode();
    // Makes k bytes of decompressed data available at the cursor; 0, or a failure that has
    // left the mode (-5 for k above the window).
    int FMUncompress(int k);
    void FMCheckUncompressEof();
    bool FMIsInflating() const { return inflating_; }
    // The cursor invariant: while inflating it lies in the output window, at or before zlib's
    // output end; over a memory block it lies at or before the block's end. Checked under assert
    // after every memory-layer read, and by the tests.
    bool cursorValid() const;

    // ---- Range decoder ----
    // Starts on the file layer: 256 uint32 frequencies, their uint32 total, then the code. A
    // total of 0, above 2^24 or unequal to the frequencies' sum sets the error state; every
    // decoded byte is then 0.
    void InitRCDecoder();
    int RCReadByte();
    void RCReadBuff(void *buffer, int n);
    int RCReadWord();
    int RCRead3Byte();
    int RCReadInt();
    float RCReadFloat();

  private:
    bool memoryActive() const { return memCur_ != nullptr; }
    int flOpen(const char *path, const char *mode);
    void flRead(void *buffer, int n);
    void flNoteRead(long got, long wanted);
    void flSkipUnits(int32_t count);
    wchar_t *readWide(wchar_t *buffer, int capacity, bool allocate, bool fileLayer);
    void setError(int32_t code);
    // Bytes a read of n may take from the memory layer (decompressing first while inflating);
    // false with the end flag set when fewer remain.
    bool fmTake(int n);
    uint32_t flReadLE(int n);
    uint32_t fmReadLE(int n);
    uint32_t rcReadLE(int n);
    uint32_t rcSearch(uint32_t v) const;
    int fmRefill();
    void fmSkipCount(int32_t count, int unit);

    PZFILE *file_ = nullptr;
    z_stream zs_{};
    int32_t flError_ = 0;
    const uint8_t *memCur_ = nullptr;
    const uint8_t *memEnd_ = nullptr;
    const uint8_t *savedCur_ = nullptr;  // compressed source while inflating (null: the file)
    const uint8_t *savedEnd_ = nullptr;
    bool flEof_ = false;
    bool fmEof_ = false;
    bool inflating_ = false;
    bool streamEnded_ = false;
    int32_t compressedLeft_ = 0;
    uint8_t *inWindow_ = nullptr;
    uint8_t *outWindow_ = nullptr;
    PZFileEndCallback endCallback_ = nullptr;
    void *endUser_ = nullptr;
    int32_t zResult_ = 0;
    uint32_t rcRange_ = 0;
    uint32_t rcCode_ = 0;
    uint32_t rcTotal_ = 0;  // 0 while no usable table is loaded
    uint32_t rcLastSymbol_ = 0;
    uint32_t rcCum_[257] = {};
    bool rcMode_ = false;
};
