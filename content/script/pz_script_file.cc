// Script data files (one value per text line) and the external variables that carry kept globals
// from one project to the next, with the release of a project's script state.
#include <cstdio>
#include <cstring>
#include <new>

#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"

namespace {

// Reads and writes script variables as text lines, carries named globals over to the next script,
// and tears a script down. ReadFromFile gets its line through PZReadLine, and the type the
// variable already has decides how the text is parsed; WriteToFile produces lines in the matching
// form. ReleaseScript calls SaveExternalVar while globals still exists, and LoadExternalVar later
// moves the kept values into globals of the same name and discards the container.
constexpr int kLineEnd = 0x1A;

// A line of a data file without its end: CR, LF, CR LF, 0x1A or the end of the file.
bool readLineInto(PZFILE *file, char *out, int *length) {
    int n = 0;
    bool any = false;
    for (;;) {
        const int c = PZfgetc(file);
        if (c == EOF) break;
        any = true;
        if (c == '\n' || c == kLineEnd) break;
        if (c == '\r') {
            const int next = PZfgetc(file);
            // A lone CR ends a line too, so the character read ahead is given back; otherwise the
            // next line would lose its first character.
            if (next != '\n' && next != EOF) PZfseek(file, -1, 1);
            break;
        }
        // NUL bytes are skipped, because one inside the text would end the C string early.
        if (c == 0) continue;
        if (n == kScriptLineSize) {
            // The line is cut at its 1,024th character; the next character is dropped and the
            // rest is the next line.
            break;
        }
        out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
    *length = n;
    // True even for an empty line, because its end was read; false means that the file had nothing
    // left.
    return any;
}

}  // namespace

// The caller owns the result and frees it with delete[]. An empty line gives nullptr just as the
// end of the file does.
char *PZReadLine(PZFILE *file) {
    if (file == nullptr) return nullptr;
    char line[kScriptLineSize + 1];
    int n = 0;
    if (!readLineInto(file, line, &n) || n == 0) return nullptr;
    char *copy = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (copy != nullptr) memcpy(copy, line, static_cast<size_t>(n) + 1);
    return copy;
}

// Null sorts before any text and two nulls compare equal, which is why LoadExternalVar tests the
// name for null as well.
int strcmp_safe(const char *a, const char *b) {
    if (a == nullptr && b == nullptr) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    return strcmp(a, b);
}

char *CScript::MakeString(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text);
    char *copy = new (std::nothrow) char[n + 1];
    if (copy != nullptr) memcpy(copy, text, n + 1);
    return copy;
}

FILETIME CScript::MakeFileTime(int year, int month, int day, int hour, int minute, int second,
                               int millisecond) {
    // The zeroed structure leaves wDayOfWeek at 0, which SystemTimeToFileTime ignores. No time
    // zone is applied.
    SYSTEMTIME st = {};
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    st.wMilliseconds = static_cast<uint16_t>(millisecond);
    FILETIME ft = {0, 0};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

bool CScript::ReadFromFile(Variant *var) {
    if (readFile == nullptr) return false;
    const uint8_t t = var->type();
    // The type is checked before the read, so a variable of another type uses up no line.
    if (t != kVarInteger && t != kVarFloat && t != kVarBoolean && t != kVarString) {
        SC_RAISE(kScErrVarType);
        return false;
    }
    char *line = PZReadLine(readFile);
    bool parsed = false;
    switch (t) {
        // A string read always counts as parsed: an empty line and the end of the file both store
        // "".
        case kVarString:
            *var = CPZStr(line != nullptr ? line : "");
            parsed = true;
            break;
        case kVarFloat: {
            float f = 0.0f;
            parsed = line != nullptr && PZsscanff(line, "%G", &f) == 1;
            var->SetFloat(parsed ? f : 0.0f);
            break;
        }
        default: {
            int v = 0;
            // Parsing stops at the first character that does not fit, so "12abc" gives 12. Text
            // with no leading number stores 0 and returns false.
            parsed = line != nullptr && sscanf(line, "%d", &v) == 1;
            if (!parsed) v = 0;
            if (t == kVarBoolean) {
                *var = v != 0;
            } else {
                *var = v;
            }
            break;
        }
    }
    delete[] line;
    return parsed;
}

// Returns 0 on success and 1 on failure, the reverse of ReadFromFile's result.
int CScript::WriteToFile(Variant *value) {
    if (writeFile == nullptr) return 1;
    char line[kScriptLineSize + 1];
    int n = 0;
    switch (value->type()) {
        case kVarInteger:
            n = snprintf(line, sizeof line, "%d", value->i);
            break;
        case kVarBoolean:
            n = snprintf(line, sizeof line, "%d", value->i != 0 ? 1 : 0);
            break;
        case kVarFloat:
            n = PZsprintfd(line, static_cast<int>(sizeof line), "%G", value->f);
            break;
        case kVarString: {
            // The length is checked before the text is copied into the line.
            const int length = value->text.length();
            // Two bytes stay reserved for CR LF: with 1,024 as the limit, 1,022 characters fit and
            // 1,023 are refused.
            if (length + 2 > kScriptLineSize) return 1;
            memcpy(line, value->text.const_ptr(), static_cast<size_t>(length));
            n = length;
            break;
        }
        default:
            SC_RAISE(kScErrVarType);
            return 1;
    }
    if (n < 0 || n + 2 > kScriptLineSize) return 1;
    line[n++] = '\r';
    line[n++] = '\n';
    PZfwrite(line, 1, static_cast<size_t>(n), writeFile);
    return PZferror(writeFile) != 0 ? 1 : 0;
}

void CScript::SaveExternalVar() {
    if (globals == nullptr) return;
    // A container left from an earlier save is extended, not replaced.
    Container *kept = externals != nullptr ? externals : new (std::nothrow) Container(true);
    if (kept == nullptr) return;
    externals = kept;
    for (int k = 0; k < globals->count; ++k) {
        char *&name = globals->names[k];
        if (name == nullptr) continue;
        Variant &g = globals->at(k);
        // Procedures belong to their image: only values are kept.
        if (g.type() == kVarProcedure) continue;
        if (!kept->AddItem(&g, true)) continue;
        delete[] kept->names[kept->count - 1];
        // The name pointer moves to the kept entry, and the global's slot is cleared so that the
        // two containers never hold the same string.
        kept->names[kept->count - 1] = name;
        name = nullptr;
        // The global gives up its array by becoming an integer, since ReleaseScript deletes
        // globals soon afterwards.
        if (g.type() == kVarArray) g.setType(kVarInteger);
    }
}

void CScript::LoadExternalVar() {
    if (externals == nullptr) return;
    for (int k = 0; k < externals->count; ++k) {
        Variant &value = externals->at(k);
        const char *name = externals->names[k];
        for (int g = 0; globals != nullptr && g < globals->count; ++g) {
            if (strcmp_safe(globals->names[g], name) != 0 || name == nullptr) continue;
            Variant &global = globals->at(g);
            if (global.type() != value.type()) SC_RAISE(kScErrInvalidType);
            if (global.type() == kVarArray || global.type() == kVarProcedure) global.VarRelease();
            global = value;
            // The array now belongs to the global, so the kept entry must stop being one before
            // externals is deleted.
            if (value.type() == kVarArray) value.setType(kVarInteger);
            break;
        }
    }
    // Kept values serve one load: entries that matched no global are dropped here.
    delete externals;
    externals = nullptr;
}

void CScript::ReleaseExternalDLL() {
    for (void *&library : libraries) {
        if (library != nullptr) FreeLibrary(library);
        library = nullptr;
    }
}

void CScript::ReleaseScript() {
    // A repeated call does nothing, because loaded is cleared at the end.
    if (loaded == 0) return;
    // This must come before globals is deleted, as it takes names and arrays out of it.
    SaveExternalVar();
    // The stage keeps the pick list: it lets go of it before the list is freed.
    if (pickUpTracks != nullptr && stage != nullptr) stage->EXSetPickUpTrack(nullptr, false, true);
    delete[] pickUpTracks;
    pickUpTracks = nullptr;
    while (timerList != nullptr) {
        SCRIPTTIMER *next = timerList->next;
        delete timerList;
        timerList = next;
    }
    // The slots are cleared with the list so that none keeps pointing at a deleted timer.
    for (SCRIPTTIMER *&slot : timerSlots) slot = nullptr;
    if (readFile != nullptr) PZfclose(readFile);
    if (writeFile != nullptr) PZfclose(writeFile);
    readFile = nullptr;
    writeFile = nullptr;
    delete directArgs;
    delete eventArgs;
    delete globals;
    directArgs = nullptr;
    eventArgs = nullptr;
    globals = nullptr;
    locals = nullptr;
    delete[] stack;
    stack = nullptr;
    stackDepth = 0;
    delete[] callFrames;
    callFrames = nullptr;
    callDepth = 0;
    if (releaseLibraries != 0) ReleaseExternalDLL();
    for (void *&buffer : workBuffers) {
        // Freed as char arrays, so each buffer must come from new char[].
        delete[] static_cast<char *>(buffer);
        buffer = nullptr;
    }
    if (host.notifyText != nullptr) {
        delete[] * host.notifyText;
        *host.notifyText = nullptr;
    }
    code = nullptr;
    codeSize = 0;
    codePos = 0;
    loaded = 0;
}
