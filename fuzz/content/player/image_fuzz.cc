// Fuzz target of the picture readers. The first byte picks the reader, the rest is its input:
// 0 a BMP file and 1 a compressed BMP file (into a cast that already holds a picture, which must
// survive a refused file), 2 the JPEG decoder over memory, 3 the PNG decoder with the data's
// size, 4 a bitmap cast record (an embedded JPEG with its mask among its tags) inside a project.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/player/pz_image_glue.h"
#include "content/player/pz_player.h"
#include "fuzz/content/player/scratch.h"
#include "tests/content/support/content_writer.h"

namespace {

using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;

constexpr char kRecordMark[] = "@@RECORD@@";

struct Scratch : playerfuzz::ScratchFolder {
    std::string bmp, bmz;
    std::string prefix, suffix;  // a bitmap project around its cast record
};

Scratch &scratch() {
    static Scratch *s = [] {
        auto *made = new Scratch();
        made->open();
        std::string stem = made->path("image_fuzz");
        made->bmp = stem + ".bmp";
        made->bmz = stem + ".bmz";
        ContentWriter w;
        w.stageSize(8, 8).endProperties().tableSize(0xE2, 2).scoreCount(1);
        w.body().raw(castSection(kCastBitmap,
                                 {{0, {tavi::test::content::castPacket("", 16, kRecordMark)}}}));
        w.endBody();
        std::string whole = w.build();
        size_t at = whole.find(kRecordMark);
        made->prefix = whole.substr(0, at);
        made->suffix = whole.substr(at + strlen(kRecordMark));
        return made;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Scratch &s = scratch();
    int reader = data[0] % 5;
    ++data;
    --size;
    SetThreadGlobals(&s.instance);
    CPlayer player(&s.instance, 0, nullptr, nullptr, nullptr);
    switch (reader) {
        case 0:
        case 1: {
            const std::string &path = reader == 0 ? s.bmp : s.bmz;
            if (!playerfuzz::writeFile(path, data, size)) break;
            auto *b = static_cast<BMPDATA *>(calloc(1, sizeof(BMPDATA)));
            b->header = static_cast<BITMAPINFOHEADER *>(calloc(1, 52));
            b->header->biWidth = b->header->biHeight = 1;
            b->header->biBitCount = 24;
            b->pixels = static_cast<uint8_t *>(calloc(1, 4));
            b->pixelSize = 4;
            if (player.LoadBMPFileRun(path.c_str(), b, false) == 0 &&
                (b->pixels == nullptr || b->header->biWidth != 1))
                abort();  // a refused file must leave the cast as it was
            player.DeleteCastData(kCastBitmap, 0, b);
            break;
        }
        case 2: {
            BITMAPINFOHEADER h;
            if (JPEGtoBMPHeader(nullptr, data, static_cast<int>(size), &h) == 0) break;
            auto *rows = static_cast<uint8_t *>(malloc(h.biSizeImage));
            if (rows == nullptr) {
                JPEGtoBMPCancel();
                break;
            }
            JPEGtoBMPData(&h, rows + h.biSizeImage);
            free(rows);
            break;
        }
        case 3:
            ReadPngTest(data, static_cast<int>(size));
            break;
        default: {
            std::string project = s.prefix;
            project.append(reinterpret_cast<const char *>(data), size);
            project += s.suffix;
            player.LoadProjectFromMem(project.data(), static_cast<int>(project.size()));
            player.ReleaseContents();
            player.ReleaseContents();
            break;
        }
    }
    player.ReleaseProject();
    SetThreadGlobals(nullptr);
    return 0;
}
