// Script data files and external variables: the line format both ways, the line limit, parsing
// into each type, and the values a kept global carries into the next project.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "content/script/pz_script.h"
#include "tests/content/script/script_harness.h"

namespace {

using tavi::test::content::kSvBoolean;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::ScriptHarness;

// The data-file tests skip bytecode: they put a file from PZfopen straight into the script's
// readFile or writeFile and call ReadFromFile or WriteToFile with a Variant. The Variant's current
// type decides how a line is parsed or printed. The two report success in opposite ways, true for
// a read and 0 for a write. The externals tests load two scripts in turn into one harness, with
// ReleaseScript between them, and check which global values cross over.
std::string tempPath(const char *name) { return testing::TempDir() + name; }

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct Loaded {
    ScriptHarness h;
    // The smallest script that loads, a single global, is enough to get a working script object.
    // EXPECT is used because fatal assertions cannot be used in a constructor.
    Loaded() {
        ScriptAssembler a;
        a.global("x", kSvInteger);
        EXPECT_EQ(h.load(a), 0);
    }
};

TEST(ScriptDataFiles, ValuesAreWrittenOnePerLine) {
    Loaded l;
    const std::string path = tempPath("script_write.txt");
    Variant v;
    EXPECT_EQ(l.h.script->WriteToFile(&v), 1);  // no file open
    l.h.script->writeFile = PZfopen(path.c_str(), "wb");
    ASSERT_NE(l.h.script->writeFile, nullptr);
    v.SetFloat(0.5f);
    EXPECT_EQ(l.h.script->WriteToFile(&v), 0);
    v = true;
    EXPECT_EQ(l.h.script->WriteToFile(&v), 0);
    v = -12;
    EXPECT_EQ(l.h.script->WriteToFile(&v), 0);
    v = CPZStr("text");
    EXPECT_EQ(l.h.script->WriteToFile(&v), 0);
    // The limit is 1,024 bytes with the line end: 1,023 + 2 is refused, while 1,022 + 2 just fits.
    // The refused line leaves nothing in the file, as the final comparison shows.
    v = CPZStr(std::string(1023, 'x').c_str());  // 1,025 bytes with the line end
    EXPECT_EQ(l.h.script->WriteToFile(&v), 1);
    v = CPZStr(std::string(1022, 'y').c_str());
    EXPECT_EQ(l.h.script->WriteToFile(&v), 0);
    Variant array;
    array.setType(kVarArray);
    EXPECT_EQ(l.h.script->WriteToFile(&array), 1);
    EXPECT_TRUE(l.h.raisedCode(kScErrVarType));
    // Closing flushes the buffered lines before readAll looks at them, and clearing the pointer
    // keeps the script from holding a closed file.
    PZfclose(l.h.script->writeFile);
    l.h.script->writeFile = nullptr;
    EXPECT_EQ(readAll(path), "0.5\r\n1\r\n-12\r\ntext\r\n" + std::string(1022, 'y') + "\r\n");
}

TEST(ScriptDataFiles, LinesReadAlikeWhateverTheirEnds) {
    // The last literal is split because a hex escape takes in every hex digit after it, so "\x1A8"
    // would be one character. The byte 0x1A ends a line here just as CR, LF and CRLF do, and the
    // final 8 needs no line end.
    for (const char *bytes : {"7\r8\r", "7\n8\n", "7\r\n8\r\n",
                              "7\x1A"
                              "8"}) {
        SCOPED_TRACE(bytes);
        Loaded l;
        const std::string path = tempPath("script_lines.txt");
        writeAll(path, bytes);
        l.h.script->readFile = PZfopen(path.c_str(), "rb");
        ASSERT_NE(l.h.script->readFile, nullptr);
        Variant v;
        // Assigning 0 makes the Variant an integer, so the lines are parsed as numbers.
        v = 0;
        EXPECT_TRUE(l.h.script->ReadFromFile(&v));
        EXPECT_EQ(v.i, 7);
        EXPECT_TRUE(l.h.script->ReadFromFile(&v));
        EXPECT_EQ(v.i, 8);
        // At the end of the file the read fails and also resets the value, so the earlier 8 does
        // not linger.
        EXPECT_FALSE(l.h.script->ReadFromFile(&v));
        EXPECT_EQ(v.i, 0);
    }
}

TEST(ScriptDataFiles, ParsingIntoEachType) {
    Loaded l;
    const std::string path = tempPath("script_parse.txt");
    // The explicit length is needed because the NUL in "x\0y" would otherwise cut the string
    // short. The 18 covers the literal's 17 characters and its closing NUL, which lands in front
    // of the z's and is dropped on reading.
    writeAll(path, std::string("abc\n2.5\n0\n5\n\nx\0y\n", 18) + std::string(1500, 'z') + "\n");
    l.h.script->readFile = PZfopen(path.c_str(), "rb");
    ASSERT_NE(l.h.script->readFile, nullptr);
    Variant i, f, b, s;
    i = 9;
    f.SetFloat(1.0f);
    b = true;
    s = CPZStr("old");
    EXPECT_FALSE(l.h.script->ReadFromFile(&i));  // "abc"
    // A failed parse does not keep the old 9.
    EXPECT_EQ(i.i, 0);
    EXPECT_TRUE(l.h.script->ReadFromFile(&f));
    EXPECT_EQ(f.f, 2.5f);
    // The result tells whether the line was parsed, not what it held: "0" gives true with a false
    // value. Any type change would show in the next check.
    EXPECT_TRUE(l.h.script->ReadFromFile(&b));  // "0"
    EXPECT_EQ(b.type(), kVarBoolean);
    EXPECT_EQ(b.i, 0);
    EXPECT_TRUE(l.h.script->ReadFromFile(&b));  // "5"
    EXPECT_EQ(b.i, 1);
    EXPECT_TRUE(l.h.script->ReadFromFile(&s));  // the empty line
    EXPECT_STREQ(s.text.const_ptr(), "");
    EXPECT_TRUE(l.h.script->ReadFromFile(&s));  // a NUL inside is dropped
    EXPECT_STREQ(s.text.const_ptr(), "xy");
    EXPECT_TRUE(l.h.script->ReadFromFile(&s));
    // An overlong line is split across reads. 1,024 and 475 make 1,499, so one of the 1,500 z's is
    // lost at the split.
    EXPECT_EQ(s.text.length(), 1024);
    EXPECT_TRUE(l.h.script->ReadFromFile(&s));
    EXPECT_EQ(s.text.length(), 475);
    Variant date;
    date.setType(kVarDate);
    // The file is used up by now, so it is the raised kScErrVarType that shows the type was
    // refused.
    EXPECT_FALSE(l.h.script->ReadFromFile(&date));
    EXPECT_TRUE(l.h.raisedCode(kScErrVarType));
}

TEST(ScriptDataFiles, SmallHelpers) {
    EXPECT_EQ(strcmp_safe(nullptr, nullptr), 0);
    // Null sorts before a string, and two nulls are equal.
    EXPECT_EQ(strcmp_safe(nullptr, "a"), -1);
    EXPECT_EQ(strcmp_safe("a", nullptr), 1);
    EXPECT_LT(strcmp_safe("a", "b"), 0);
    char *copy = CScript::MakeString("abc");
    EXPECT_STREQ(copy, "abc");
    // MakeString returns an array that the caller owns and must free with delete[].
    delete[] copy;
    FILETIME t = CScript::MakeFileTime(2001, 2, 3, 4, 5, 6, 789);
    // The last argument comes back unchanged in the low word, while the date and time survive the
    // round trip below.
    EXPECT_EQ(t.dwLowDateTime, 789u);
    SYSTEMTIME back = {};
    FileTimeToSystemTime(&t, &back);
    EXPECT_EQ(back.wYear, 2001);
    EXPECT_EQ(back.wDay, 3);
    EXPECT_EQ(back.wSecond, 6);
}

TEST(ScriptExternals, KeptGlobalsCarryTheirValuesIntoTheNextProject) {
    ScriptHarness h;
    ScriptAssembler first;
    first.globalArray("arr", kSvInteger, 2,
                      {ScriptConst::of(4), ScriptConst::of(5), ScriptConst::of(6)}, true);
    first.global("n", kSvInteger, ScriptConst::of(41), true);
    first.global("unkept", kSvInteger, ScriptConst::of(1));
    first.global("s", kSvString, ScriptConst::str("text"), true);
    int procBody = first.newLabel();
    first.globalProc("p", procBody, 0, false, kSvInteger, true);
    first.body(procBody).endBody();
    ASSERT_EQ(h.load(first), 0);
    h.script->ReleaseScript();

    ScriptAssembler second;
    // The second script declares its globals in another order than the first, so values are
    // matched by name, not by index.
    int n = second.global("n", kSvInteger, ScriptConst::of(0), true);
    // Only the second script marks this one as kept, so nothing was carried over and its own 2
    // stands.
    int unkept = second.global("unkept", kSvInteger, ScriptConst::of(2), true);
    int arr = second.globalArray("arr", kSvInteger, 0, {}, true);
    int s = second.global("s", kSvString, ScriptConst::str(""), true);
    int p = second.global("p", kSvInteger, ScriptConst::of(3), true);
    ASSERT_EQ(h.load(second), 0);
    EXPECT_EQ(h.global(n).i, 41);
    EXPECT_EQ(h.global(unkept).i, 2);
    ASSERT_EQ(h.global(arr).type(), kVarArray);
    // The carried array replaces the declared one whole, size included: a bound of 0 declared
    // here, three elements after loading.
    ASSERT_EQ(h.global(arr).array->count, 3);
    EXPECT_EQ(h.global(arr).array->words[2], 6);
    EXPECT_STREQ(h.global(s).text.const_ptr(), "text");
    // A procedure is not carried: it would name code of the image that is gone.
    EXPECT_EQ(h.global(p).type(), kVarInteger);
    EXPECT_EQ(h.global(p).i, 3);
    // Loading leaves no list of carried values behind.
    EXPECT_EQ(h.script->externals, nullptr);
    EXPECT_EQ(h.script->errorFlags, 0u);
}

TEST(ScriptExternals, AKeptGlobalOfAnotherTypeIsRaised) {
    for (bool debugOff : {true, false}) {
        SCOPED_TRACE(debugOff);
        ScriptHarness h;
        ScriptAssembler first;
        first.global("v", kSvString, ScriptConst::str("old"), true);
        ASSERT_EQ(h.load(first), 0);
        h.script->ReleaseScript();
        ScriptAssembler second;
        int v = second.global("v", kSvNumber, ScriptConst::num(1.0), true);
        int body = second.newLabel();
        second.body(body).endBody();
        // The type clash does not fail the load. The carried string wins over the declared number,
        // and the error is raised with either debug setting.
        ASSERT_EQ(h.load(second, debugOff), 0);
        EXPECT_EQ(h.global(v).type(), kVarString);
        EXPECT_STREQ(h.global(v).text.const_ptr(), "old");
        EXPECT_TRUE(h.raisedCode(kScErrInvalidType));
        // Under the debug flag the first body stops.
        EXPECT_EQ(h.run(second.at(body)), debugOff ? 0 : 17);
    }
}

}  // namespace
