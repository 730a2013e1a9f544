// Fuzz target of the content byte stream. The input is a program of stream calls followed by the
// data they read: the first byte picks the source (a memory block or a scratch file), the second
// the program's length; each program step is an operation byte and its operands (read lengths,
// buffer capacities, section lengths). Every step runs against the rest of the input, so reads,
// strings, inflated sections and range decoding meet any bytes, and each inflated section must
// end its callback exactly once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "content/base/pz_file.h"

namespace {

class Program {
  public:
    Program(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // A length: mostly small, sometimes across the window, sometimes anything.
    int length() {
        uint8_t kind = byte();
        if (kind < 160) return kind;
        if (kind < 250) return (kind - 160) * 97 + byte();
        return static_cast<int>((static_cast<uint32_t>(byte()) << 8 | byte()) * 3) - 3000;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

const std::string &scratchPath() {
    static const std::string path = [] {
        const char *dir = getenv("TAVI_TEST_TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/stream_fuzz." +
               std::to_string(getpid());
    }();
    return path;
}

struct Ends {
    int entered = 0;
    int ended = 0;
};

void onEnd(void *user) { ++static_cast<Ends *>(user)->ended; }

void step(CPZFile &s, Program &p, bool fromFile, Ends &ends) {
    switch (p.byte() % 18) {
        case 0:
            s.FMReadByte();
            break;
        case 1:
            s.FMReadWord();
            break;
        case 2:
            s.FMRead3Byte();
            break;
        case 3:
            s.FMReadInt();
            break;
        case 4:
            s.FMReadFloat();
            break;
        case 5: {
            std::vector<char> buf(static_cast<size_t>(std::max(p.length(), 0)));
            s.FMReadBuff(buf.data(), static_cast<int>(buf.size()));
            break;
        }
        case 6:
            s.FMReadBuff(nullptr, p.length());
            break;
        case 7: {
            std::vector<char> buf(static_cast<size_t>(std::max(p.length(), 1)));
            s.FMReadStr(buf.data(), static_cast<int>(buf.size()), false);
            break;
        }
        case 8:
            delete[] s.FMReadStr(nullptr, 0, true);
            break;
        case 9: {
            std::vector<wchar_t> buf(static_cast<size_t>(std::max(p.length(), 1)));
            s.FMReadWStr(buf.data(), static_cast<int>(buf.size()), false);
            break;
        }
        case 10:
            delete[] s.FMReadTStr(nullptr, 0, true, true);
            break;
        case 11:
            s.FMReadTStr(nullptr, 0, false, p.byte() & 1);
            break;
        case 12:
            if (!s.FMIsInflating()) {
                if (s.FMEnterUncompressMode(p.length(), onEnd, &ends) == 0 && s.FMIsInflating())
                    ++ends.entered;
            }
            break;
        case 13:
            s.FMUncompress(p.length());
            break;
        case 14:
            s.FMExitUncompressMode();
            break;
        case 15:
            if (fromFile) s.InitRCDecoder();
            break;
        case 16:
            s.FLSeek(p.length());
            break;
        default:
            delete[] s.FLReadWStr(nullptr, 0, true);
            break;
    }
    if (ends.ended > ends.entered) abort();  // a section ended twice
    if (!s.cursorValid()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    bool fromFile = data[0] & 1;
    size_t programSize = std::min<size_t>(data[1], size - 2);
    Program program(data + 2, programSize);
    const uint8_t *rest = data + 2 + programSize;
    size_t restSize = size - 2 - programSize;
    std::vector<uint8_t> block(rest, rest + restSize);  // exact bounds for the sanitizer
    Ends ends;
    {
        CPZFile s;
        if (fromFile) {
            FILE *f = fopen(scratchPath().c_str(), "wb");
            if (f == nullptr) return 0;
            fwrite(block.data(), 1, block.size(), f);
            fclose(f);
            if (s.FLReadOpen(nullptr, scratchPath().c_str()) == 0) return 0;
        } else {
            s.FMInit(block.data(), static_cast<long>(block.size()));
        }
        while (!program.empty()) step(s, program, fromFile, ends);
    }
    if (ends.ended != ends.entered) abort();  // the destructor ends an open section
    return 0;
}
