// A static object of another translation unit that holds shared strings from static
// initialisation to exit: its constructor copies strings (count changes before main) and its
// destructor drops them after main has returned, checking the counts on the way. A wrong count
// ends the process with status 3, which fails the test program.
#include <unistd.h>

#include "content/base/pz_str.h"

namespace {

struct StaticHolder {
    CPZStr first{"held from static initialisation"};
    CPZStr second{first};
    CPZWStr wide{L"wide"};
    CPZWStr wideCopy{wide};

    StaticHolder() {
        if (first.payload()->refCount != 2 || wide.payload()->refCount != 2) _exit(3);
    }
    ~StaticHolder() {
        second = CPZStr();
        wideCopy = CPZWStr();
        if (first.payload()->refCount != 1 || wide.payload()->refCount != 1) _exit(3);
        if (first != "held from static initialisation") _exit(3);
    }
};

StaticHolder g_holder;

}  // namespace

// The text the static holder keeps, for the test that it was built before main.
const char *staticHolderText() { return g_holder.first.const_ptr(); }
