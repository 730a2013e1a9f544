// Fuzz target of the script data files: the input is a data file, read line by line into an
// integer, a float, a boolean and a string in turn until its end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/content/script/script_harness.h"

namespace {

using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptHarness;

const std::string &dataPath() {
    static const std::string path = [] {
        const char *dir = getenv("TAVI_TEST_TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/script_data_" +
               std::to_string(getpid()) + ".txt";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *out = fopen(dataPath().c_str(), "wb");
    if (out == nullptr) return 0;
    fwrite(data, 1, size, out);
    fclose(out);
    ScriptHarness h;
    ScriptAssembler a;
    if (h.load(a) != 0) return 0;
    h.script->readFile = PZfopen(dataPath().c_str(), "rb");
    if (h.script->readFile == nullptr) return 0;
    Variant values[4];
    values[0] = 0;
    values[1].SetFloat(0.0f);
    values[2] = false;
    values[3] = CPZStr("");
    // Each read takes one line or ends the file; the bound is the file's size plus one.
    for (size_t k = 0; k <= size && PZfeof(h.script->readFile) == 0; ++k) {
        h.script->ReadFromFile(&values[k % 4]);
    }
    return 0;
}
