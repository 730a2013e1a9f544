// Download descriptor parser: a table of descriptors, accepted or refused, with the fields each
// leaves in the downloader context; character references written as UTF-8; and every document
// parsed from a buffer that ends exactly where its counted length ends, so that an over-read is
// caught by the address sanitizer.
#include "dm/sdk/source/engine/tdm/dl/omadl_parsedd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"

namespace {

// The tests pass documents through parse() to OMADL_parseDD, which answers 1 for accepted and 0
// for refused and stores what it reads in the descriptor returned by QXA_Downloader_getDD(). The
// fields() helper turns that descriptor into a map, so that one comparison shows missing, wrong
// and unexpected fields together. The descriptor belongs to the engine that SetUp creates and
// TearDown destroys, so parses made between the two share it. A test that compares the fields of
// several documents must restart the engine between them, while one that looks only at the return
// value need not.
const std::string kNs = OMADL_DD_NAMESPACE;

class ParseDD : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXA_create(nullptr), 0);
        // fields() dereferences this pointer unchecked. A fatal failure in SetUp makes the
        // framework skip the test body, so a null descriptor stops here.
        ASSERT_NE(QXA_Downloader_getDD(), nullptr);
    }
    void TearDown() override { QXA_destroy(); }

    // Parses text from a heap block of exactly text.size() + 1 bytes (the NUL at index length).
    int32_t parse(const std::string &text) {
        // The string's own buffer may have spare capacity, where an over-read would go unnoticed,
        // so the text is copied to a block with no slack.
        auto block = std::make_unique<char[]>(text.size() + 1);
        memcpy(block.get(), text.data(), text.size());
        block[text.size()] = '\0';
        // The count leaves the NUL out. The block is freed on return, before fields() looks at the
        // descriptor, so a stored field that still pointed into the document would be a use after
        // free.
        return OMADL_parseDD(block.get(), static_cast<uint32_t>(text.size()));
    }

    // The descriptor's text fields by element name, and its size under "size".
    std::map<std::string, std::string> fields() {
        std::map<std::string, std::string> out;
        const QXA_DownloadDescriptor *dd = QXA_Downloader_getDD();
        // Size is a number with no unset mark of its own: 0 is taken as absent, so a document with
        // size 0 looks here like one without a size.
        if (dd->size != 0) out["size"] = std::to_string(dd->size);
        // Field numbers start at 1 and the array at 0, hence i - 1. The count is an exclusive
        // bound.
        for (int i = 1; i < E_QXA_DDField_count; ++i) {
            // A null pointer means never stored and is left out, while an empty string is kept as
            // "". This is how the tests tell <vendor /> from <description></description>.
            if (dd->fields[i - 1] != nullptr) out[GetStringE_QXA_DDField_t(i)] = dd->fields[i - 1];
        }
        return out;
    }
};

// The children go in unescaped, so a caller can place malformed markup. A different head gives the
// root attributes, but it must still open media because the closing tag is fixed.
std::string media(const std::string &children, const std::string &head = "<media>") {
    return head + children + "</media>";
}

struct Case {
    const char *what;
    std::string document;
    int32_t result;
    std::map<std::string, std::string> fields;  // checked when the parse is accepted
};

TEST_F(ParseDD, AcceptedDescriptorsStoreTheirFields) {
    // Some rows pin down less obvious rules. The encoding is tested only when the document starts
    // with '<?xml' and a blank, so one leading space lets ISO-8859-1 through. A repeated size
    // takes the last value, but a repeated objectURI keeps the first. Decoded text is not scanned
    // again: "&#38;lt;" becomes "&lt;" and not "<". An entity outside the predefined ones, such as
    // "&nbsp;", is kept as written.
    const Case cases[] = {
        {"full descriptor with declaration and namespace",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- fw -->\n<media xmlns=\"" + kNs +
             "\">\n <type>application/octet-stream</type>\n <objectURI>http://h/o.bin</objectURI>\n"
             " <size>1234</size>\n <DDVersion>1.0</DDVersion>\n <name>Update</name>\n"
             " <installNotifyURI>http://h/n</installNotifyURI>\n</media>",
         1,
         {{"type", "application/octet-stream"},
          {"objectURI", "http://h/o.bin"},
          {"size", "1234"},
          {"DDVersion", "1.0"},
          {"name", "Update"},
          {"installNotifyURI", "http://h/n"}}},
        {"US-ASCII, single quotes",
         "<?xml version='1.0' encoding='US-ASCII'?>" + media("<name>a</name>"),
         1,
         {{"name", "a"}}},
        {"declaration without encoding",
         "<?xml version=\"1.0\"?>" + media("<name>a</name>"),
         1,
         {{"name", "a"}}},
        {"leading blank: declaration passed over as an instruction",
         " <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + media("<name>a</name>"),
         1,
         {{"name", "a"}}},
        {"tab after '<?xml': passed over, its encoding not tested",
         "<?xml\tversion=\"1.0\" encoding=\"ISO-8859-1\"?>" + media("<name>a</name>"),
         1,
         {{"name", "a"}}},
        {"empty elements leave their fields unset",
         media("<name/><vendor />\n<description></description>"),
         1,
         {{"description", ""}}},
        {"second size replaces, second objectURI ignored",
         media("<size>1</size><size>22</size><objectURI>a</objectURI><objectURI>b</objectURI>"),
         1,
         {{"size", "22"}, {"objectURI", "a"}}},
        {"CDATA byte for byte",
         media("<objectURI><![CDATA[http://h/?a=1&b=<2>]]></objectURI>"),
         1,
         {{"objectURI", "http://h/?a=1&b=<2>"}}},
        {"entities and references",
         media("<name>a&amp;b &#65;&#x41;&#X41; &#38;lt; &nbsp; &lt;&gt;&quot;&apos;</name>"),
         1,
         {{"name", "a&b AAA &lt; &nbsp; <>\"'"}}},
        {"unknown element with text skipped",
         media("<extra>x &bogus; y</extra><name>n</name><?pi here?><!-- c -->"),
         1,
         {{"name", "n"}}},
        {"unknown element with CDATA skipped", media("<extra><![CDATA[<a>]]></extra>"), 1, {}},
        {"blanks in the closing tags", media("<name>n</name >") + "  ", 1, {{"name", "n"}}},
        {"closing root with blank", "<media><name>n</name></media >", 1, {{"name", "n"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already run SetUp once, so the engine is destroyed before a new one is
        // created. Without the restart, the type stored by the first row would still be there in
        // the second and break the comparison of maps. The framework's final TearDown destroys the
        // engine of the last row.
        TearDown();
        SetUp();
        // Fatal, because the fields of a refused document say nothing about the expected ones.
        ASSERT_EQ(parse(c.document), c.result);
        EXPECT_EQ(fields(), c.fields);
    }
}

TEST_F(ParseDD, RefusedDescriptors) {
    // Many rows sit one detail away from an accepted document: "utf-8" for "UTF-8", or blanks
    // inside size. The rows that are cut short end in the middle of a token, where a parser is
    // most likely to read on. "<med" lies in a block of 5 bytes, so touching a sixth is reported.
    // 0x110000 is one past the last code point, and 0xD800 is a surrogate, which has no valid
    // UTF-8 form.
    const Case cases[] = {
        {"DOCTYPE", "<!DOCTYPE media>" + media(""), 0, {}},
        {"DOCTYPE after a comment", "<!-- c --><!DOCTYPE media>" + media(""), 0, {}},
        {"lower-case utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + media(""), 0, {}},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + media(""), 0, {}},
        {"declaration not closed", "<?xml version=\"1.0\"" + media(""), 0, {}},
        {"reference in an attribute", "<?xml version=\"&#49;.0\"?>" + media(""), 0, {}},
        {"unquoted attribute", "<?xml version=1.0?>" + media(""), 0, {}},
        {"attribute value not closed", "<?xml version=\"1.0?>", 0, {}},
        {"other namespace", media("", "<media xmlns=\"urn:x\">"), 0, {}},
        {"other attribute", media("", "<media id=\"1\">"), 0, {}},
        {"second attribute", media("", "<media xmlns=\"" + kNs + "\" id=\"1\">"), 0, {}},
        {"blanks around the size", media("<size> 12 </size>"), 0, {}},
        {"size not digits", media("<size>12k</size>"), 0, {}},
        {"element name continues after a field's", media("<sizeX>1</sizeX>"), 0, {}},
        {"recognised element with an attribute", media("<name lang=\"en\">n</name>"), 0, {}},
        {"unknown element with a child", media("<extra><name>n</name></extra>"), 0, {}},
        {"unknown element with an attribute", media("<extra a=\"1\">x</extra>"), 0, {}},
        {"reference without ';' before '<'", media("<name>&#65</name>;"), 0, {}},
        {"reference not digits", media("<name>&#6x;</name>"), 0, {}},
        {"reference to 0", media("<name>a&#0;b</name>"), 0, {}},
        {"reference above the last code point", media("<name>&#x110000;</name>"), 0, {}},
        {"reference to a surrogate", media("<name>&#xD800;</name>"), 0, {}},
        {"text between elements", media("stray<name>n</name>"), 0, {}},
        {"missing </media>", "<media><name>n</name>", 0, {}},
        {"ends right after a closing tag", "<media><name>n</name", 0, {}},
        {"wrong closing tag", media("<name>n</vendor>"), 0, {}},
        {"unknown close tag", "<media></other>", 0, {}},
        {"comment with -- inside", "<!-- a -- b -->" + media(""), 0, {}},
        {"comment not closed", "<!-- a ", 0, {}},
        {"instruction not closed", "<?pi ", 0, {}},
        {"CDATA not closed", "<media><name><![CDATA[abc", 0, {}},
        {"CDATA ends at the document end", "<media><name><![CDATA[abc]]>", 0, {}},
        {"CDATA then one byte", "<media><name><![CDATA[abc]]><", 0, {}},
        {"no root", "<other/>", 0, {}},
        {"empty document", "", 0, {}},
        {"only blanks", " \r\n\t", 0, {}},
        {"root cut", "<med", 0, {}},
        {"element name cut", "<media><nam", 0, {}},
        {"unknown element cut", "<media><zz", 0, {}},
        {"ampersand at the end", "<media><name>&", 0, {}},
        {"reference cut", "<media><name>&#x4", 0, {}},
    };
    // The engine is not restarted, since only the return value is compared. Each later document
    // therefore also shows that an earlier refusal does not upset the next parse.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.document), 0);
    }
}

TEST_F(ParseDD, FieldsBeforeARefusalStay) {
    // Fields are stored as their elements are read, not all at once at the end. objectURI is in
    // place before "x" fails as a size, so a caller must go by the return value and not by the
    // presence of a field.
    EXPECT_EQ(parse("<media><objectURI>http://h/o</objectURI><size>x</size></media>"), 0);
    EXPECT_EQ(fields(), (std::map<std::string, std::string>{{"objectURI", "http://h/o"}}));
}

TEST_F(ParseDD, CharacterReferencesBecomeUtf8) {
    // A reference beyond 0xFF is neither cut to its low byte (0x100 would be a NUL) nor written
    // as a byte that is not UTF-8.
    ASSERT_EQ(parse(media("<name>&#233;&#x100;&#x20AC;&#x1F600;!</name>")), 1);
    // The four references need 2, 2, 3 and 4 bytes. For 233 (0xE9), the top bits give 0xC0 | 3 =
    // C3 and the low six give 0x80 | 0x29 = A9. The '!' shows that writing goes on at the right
    // place after the longest form. A hex digit in its place would be absorbed into the \x80
    // escape.
    EXPECT_EQ(fields()["name"], "\xC3\xA9\xC4\x80\xE2\x82\xAC\xF0\x9F\x98\x80!");
}

TEST_F(ParseDD, NulMustStandWithinTheCountedLength) {
    std::string text = media("<name>n</name>");
    // The counted length stops before the document's last byte, and no NUL stands at that index.
    auto block = std::make_unique<char[]>(text.size());
    memcpy(block.get(), text.data(), text.size());
    // The text has 29 bytes and is counted as 28, so index 28 holds '>' where parse() would have
    // put the NUL. It is also the last byte of the block, so looking further for a NUL would be an
    // over-read.
    EXPECT_EQ(OMADL_parseDD(block.get(), static_cast<uint32_t>(text.size() - 1)), 0);

    // A NUL inside the counted length ends the document there: what follows is not read.
    std::string cut = "<media><name>n</name></media>";
    // Index 10 is the 'm' of the opening name tag, which leaves "<media><na", an element name cut
    // short.
    cut[10] = '\0';
    auto second = std::make_unique<char[]>(cut.size());
    memcpy(second.get(), cut.data(), cut.size());
    EXPECT_EQ(OMADL_parseDD(second.get(), static_cast<uint32_t>(cut.size() - 1)), 0);
    // Both calls used the same engine, so this also shows that the first one stored no name before
    // it was refused.
    EXPECT_EQ(fields().count("name"), 0u);
}

TEST_F(ParseDD, NothingAfterTheRootIsRead) {
    // The answer is settled once the root closes, so the unfinished tag behind it cannot turn the
    // 1 into a 0.
    EXPECT_EQ(parse(media("<name>n</name>") + "<garbage"), 1);
}

}  // namespace
