// Entry points of the OCR engine library libKelOcrEngine.so that the card reader links. On this
// machine the engine is a stand-in (kelocr_engine.cc) over the Tesseract library: it starts for
// one engine language code, reads one 8-bit line image at a time as one block of text and hands
// back a result tree whose every level the caller frees with free().
//
// Language codes the stand-in knows (engine code: model file "<model>.traineddata" looked up in
// the data directory):
//   11 English "eng", 14 French "fra", 15 German "deu", 21 Italian "ita", 31 Portuguese "por",
//   37 Spanish "spa", 66 Korean "kor" (the code of the reader's language option 5).
// Any other code fails KelOCR_Initialize.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELOCR_API __attribute__((visibility("default")))

// The language configuration handed to KelOCR_Initialize: three 32-bit words.
struct KelOcrLangConfig {
    int32_t langCode;
    int32_t flags;
    int32_t reserved;  // 0
};

// The image handed to KelOCR_RecognizeDocument: 8-bit gray, one byte per pixel, rows back to
// back; width is the row length in bytes.
struct KelOcrImage {
    unsigned char *pixels;
    int32_t width;
    int32_t height;
};

// The result tree, in its natural layout on this host. Every array and the root are malloc'ed
// blocks that belong to the caller after a successful recognition.
struct RcgnGlyph {
    uint16_t code;  // one UTF-16 unit; 0x20 marks the gap between two words
    uint16_t pad;
    int32_t left, top, right, bottom;  // line-image pixels, inclusive
    int32_t reserved[2];
};

struct RcgnLine {
    RcgnGlyph *glyphs;
    int32_t glyphCount;
    int32_t reserved[6];
};

struct RcgnBlock {
    RcgnLine *lines;
    int32_t lineCount;
    int32_t reserved[2];
};

struct RcgnResult {
    RcgnBlock *blocks;
    int32_t blockCount;
};

// Progress callback (percent done) and completion callback (0 on success).
typedef int (*KelOcrProgressFn)(int32_t percent);
typedef void (*KelOcrDoneFn)(int32_t status);

// Results of the three calls.
enum {
    KELOCR_OK = 0,
    KELOCR_ERR_ARGUMENT = -1,     // a null or malformed argument
    KELOCR_ERR_LANGUAGE = -2,     // a language code outside the table above
    KELOCR_ERR_MODEL = -3,        // the model could not be loaded from the data directory
    KELOCR_ERR_RUNNING = -4,      // a second start without a finalise
    KELOCR_ERR_NOT_RUNNING = -5,  // a recognition with no engine running
    KELOCR_ERR_RECOGNITION = -6,  // the recogniser failed, or memory ran out
};

// Starts the engine for config's language code, loading its model from dataDir (a directory
// path, with or without the final slash). appId is a 0-terminated UTF-16 text, recorded only.
// The two further arguments are unused.
KELOCR_API int32_t KelOCR_Initialize(const struct KelOcrLangConfig *config, int32_t unused1,
                                     const uint16_t *appId, const char *dataDir, int32_t unused2);
// Recognises one image. On KELOCR_OK *result holds the tree (all of it the caller's); on any
// other result *result is null. The progress callback is called at least once, the completion
// callback once; either may be null.
KELOCR_API int32_t KelOCR_RecognizeDocument(const struct KelOcrImage *image,
                                            KelOcrProgressFn progress, KelOcrDoneFn done,
                                            struct RcgnResult **result);
// Ends the engine. With no engine running it does nothing (the stand-in counts it as misuse).
KELOCR_API int32_t KelOCR_Finalize(void);

#ifdef __cplusplus
}
#endif
