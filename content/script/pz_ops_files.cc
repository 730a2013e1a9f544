// The script's own files: one write file and one read file of one value per line, opened by name
// (a relative name joined to the project's folder), the existence test, and writing and reading
// single values, array elements and whole arrays.
#include <string>

#include "content/base/pz_file.h"
#include "content/script/pz_ops_paths.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::textOf;

namespace {

// The room of a joined script file name, terminator included.
constexpr int kScriptPathSize = 1020;

std::string pathOperand(CScript *s) {
    return pzops::joinedPath(s, textOf(*s->EvalExecute()), kScriptPathSize);
}

Variant reopen(CScript *s, PZFILE **file, const char *mode) {
    const std::string path = pathOperand(s);
    if (*file != nullptr) {
        PZfclose(*file);
        *file = nullptr;
    }
    if (path.empty()) return booleanValue(false);
    *file = PZfopen(path.c_str(), mode);
    return booleanValue(*file != nullptr);
}

// Element i of an array as a value of the array's element type.
Variant elementOf(const ARRAY *a, int i) {
    Variant v;
    if (a->elementType == kVarString) {
        v = a->strings[i] != nullptr ? *a->strings[i] : CPZStr("");
    } else {
        v.setType(a->elementType);
        v.setWord(static_cast<uint32_t>(a->words[i]));
    }
    return v;
}

// The variable and, for an array, the element index the operation names (-1: the whole array);
// false (0x90000080 raised) for an index outside the array.
bool target(CScript *s, Variant **var, int *index) {
    *var = s->GetAddressOnly();
    *index = 0;
    if ((*var)->type() != kVarArray) return true;
    *index = s->evalInt();
    ARRAY *a = (*var)->array;
    if (*index == -1 && a != nullptr) return true;
    if (a == nullptr || *index < 0 || *index >= a->count) {
        s->SC_RAISE(kScErrArrayIndex);
        return false;
    }
    return true;
}

}  // namespace

Variant OP_FileWriteOpen(CScript *s) { return reopen(s, &s->writeFile, "wb"); }

Variant OP_FileReadOpen(CScript *s) { return reopen(s, &s->readFile, "rb"); }

Variant OP_FileExists(CScript *s) {
    const std::string path = pathOperand(s);
    if (path.empty()) return booleanValue(false);
    CPZFile file;
    const bool found = file.FLReadOpen(nullptr, path.c_str()) != 0;
    if (found) file.FLClose();
    return booleanValue(found);
}

Variant OP_FileWrite(CScript *s) {
    Variant *var = nullptr;
    int index = 0;
    if (!target(s, &var, &index)) return Variant();
    if (var->type() != kVarArray) {
        Variant value = s->Load(var);
        s->WriteToFile(&value);
        return Variant();
    }
    const ARRAY *a = var->array;
    const int first = index == -1 ? 0 : index;
    const int last = index == -1 ? a->count - 1 : index;
    for (int i = first; i <= last; ++i) {
        Variant value = elementOf(a, i);
        if (s->WriteToFile(&value) != 0) break;
    }
    return Variant();
}

Variant OP_FileRead(CScript *s) {
    Variant *var = nullptr;
    int index = 0;
    if (!target(s, &var, &index)) return Variant();
    if (var->type() != kVarArray) {
        Variant *into = var->type() == kVarReference && var->ref != nullptr ? var->ref : var;
        s->ReadFromFile(into);
        return Variant();
    }
    ARRAY *a = var->array;
    const int first = index == -1 ? 0 : index;
    const int last = index == -1 ? a->count - 1 : index;
    for (int i = first; i <= last; ++i) {
        Variant value = elementOf(a, i);
        // A whole array stops at the first value that cannot be read, leaving the rest as they
        // were; a single element takes what the read gave.
        if (!s->ReadFromFile(&value) && index == -1) break;
        s->SaveVIndex(var, i, value);
    }
    return Variant();
}
