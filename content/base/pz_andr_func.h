// The Java callback interface of a content instance, as far as the file layer uses it: the
// native-library path and the asset operations. The object that implements it calls methods of
// the Java object that opened the instance; tests implement it over a folder.
//
// At most one asset is open per instance: the asset operations address the Java side's current
// asset. Results are Java's: assetOpen gives 0 when the asset is open; assetReadByte gives the
// byte, or a negative value at the end; assetReadBuf gives the number of bytes read.
#pragma once

// Room a native-library or temporary path may take in a caller's buffer, terminator included:
// a path of 1022 bytes or more is refused.
constexpr int kPzAndrPathSize = 1022;

class CPZAndrFunc {
  public:
    virtual ~CPZAndrFunc() = default;

    // The application's native-library directory into `buf` (kPzAndrPathSize bytes), emptied
    // first; 1 when filled, 0 when Java has no path or it does not fit.
    virtual int GetSoLibraryPath(char *buf) = 0;

    virtual int assetOpen(const char *name) = 0;
    virtual void assetClose() = 0;
    virtual int assetGetSize() = 0;
    virtual bool assetIsEof() = 0;
    virtual int assetReadByte() = 0;
    virtual int assetReadBuf(void *buf, int n) = 0;
    virtual int assetSeek(int position) = 0;
    virtual int assetGetPos() = 0;
    virtual int assetSkip(int count) = 0;
};
