// Downloader context and resume record: the 22-byte record both ways and its variants without
// size, validator or URL; a record cut at every length; corrupt text lengths refused without a
// large allocation or an over-read; descriptor fields and their repeats; the callbacks' routing.
#include "dm/sdk/source/engine/core/qxa_downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/case_directory.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::put;
using tavi::test::slurp;

// Fields in file order, the numbers little-endian: offset 5 (4 bytes), validator length 2 and "x"
// with its NUL, a two-byte word, URL length 2 and "y" with its NUL, size 9 (4 bytes). That is
// 4+4+2+2+4+2+4 = 22, given explicitly because the embedded NULs would otherwise end the string at
// its second byte. The cut positions and substr calls in the tests below depend on this layout.
const std::string kRecord("\x05\0\0\0\x02\0\0\0x\0\xC5\0\x02\0\0\0y\0\x09\0\0\0", 22);

// Each test gets its own directory and a newly created engine. The descriptor exists between
// QXA_create and QXA_destroy, and both ends are checked here.
class Downloader : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        // With no name set here the record lands in dlresume.dat, the name the tests read and
        // write directly.
        g_QXAResumeFile = nullptr;
        ASSERT_EQ(QXA_create(nullptr), 0);
        ASSERT_NE(QXA_Downloader_getDD(), nullptr);
    }
    void TearDown() override {
        QXA_destroy();
        EXPECT_EQ(QXA_Downloader_getDD(), nullptr);
        dir.reset();
    }

    // Reads the record with recognisable starting values in every out argument.
    struct Read {
        // Has no starting value: read() must run before it is looked at.
        uint16_t result;
        uint32_t offset = 0xAAAAAAAA;
        char *validator = nullptr;
        int32_t kind = -7;
        char *url = nullptr;
        uint32_t size = 0xBBBBBBBB;
        ~Read() {
            QXA_PL_free(validator);
            QXA_PL_free(url);
        }
    };
    // The validator starts as a real allocation, so a null afterwards proves that the call
    // replaced it even when it failed or found no text. The other arguments keep their markers
    // when the record does not supply them.
    void read(Read &r) {
        r.validator = static_cast<char *>(QXA_PL_malloc(4));  // the old one is freed
        r.result = QXA_Downloader_getResumeInfo(&r.offset, &r.validator, &r.kind, &r.url, &r.size);
    }

    std::unique_ptr<tavi::test::CaseDirectory> dir;
};

TEST_F(Downloader, RecordBothWays) {
    ASSERT_EQ(QXA_Downloader_setResumeInfo(5, "x", QXA_DL_VALIDATOR_ETAG, "y", 9), 0);
    EXPECT_EQ(slurp("dlresume.dat"), kRecord);
    Read r;
    read(r);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.offset, 5u);
    EXPECT_STREQ(r.validator, "x");
    EXPECT_EQ(r.kind, QXA_DL_VALIDATOR_ETAG);
    EXPECT_STREQ(r.url, "y");
    EXPECT_EQ(r.size, 9u);
}

// Each row gives the arguments, the exact bytes expected, and what reading them back yields. An
// absent text is a zero length with no bytes, so dropping the URL gives 22-2 = 20; an absent size
// drops its four bytes, giving 18, and also changes the word after the validator from 0xC5 to
// 0x45. Without a validator the kind given is not kept: both 0 and 2 are written as 0x44 and read
// back as 1.
TEST_F(Downloader, RecordVariants) {
    struct Variant {
        const char *name;
        const char *validator;
        int32_t kind;
        const char *url;
        uint32_t size;
        std::string bytes;
        int32_t readKind;
        uint32_t readSize;
    } variants[] = {
        {"no size", "x", 0, "y", 0, std::string("\x05\0\0\0\x02\0\0\0x\0\x45\0\x02\0\0\0y\0", 18),
         0, 0xBBBBBBBB},
        {"date", "d", 1, "y", 0, std::string("\x05\0\0\0\x02\0\0\0d\0\x44\0\x02\0\0\0y\0", 18), 1,
         0xBBBBBBBB},
        {"no validator, etag kind given", nullptr, 0, "y", 0,
         std::string("\x05\0\0\0\0\0\0\0\x44\0\x02\0\0\0y\0", 16), 1, 0xBBBBBBBB},
        {"no validator, none kind", nullptr, 2, "y", 0,
         std::string("\x05\0\0\0\0\0\0\0\x44\0\x02\0\0\0y\0", 16), 1, 0xBBBBBBBB},
        {"no url", "x", 0, nullptr, 9,
         std::string("\x05\0\0\0\x02\0\0\0x\0\xC5\0\0\0\0\0\x09\0\0\0", 20), 0, 9},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        ASSERT_EQ(QXA_Downloader_setResumeInfo(5, v.validator, v.kind, v.url, v.size), 0);
        EXPECT_EQ(slurp("dlresume.dat"), v.bytes);
        Read r;
        read(r);
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.offset, 5u);
        // EXPECT_STREQ takes two null pointers as equal, so the rows without a validator or URL
        // also check that null comes back and not an empty string.
        EXPECT_STREQ(r.validator, v.validator);
        EXPECT_STREQ(r.url, v.url);
        EXPECT_EQ(r.kind, v.readKind);
        // A record without a size leaves the caller's variable alone, so the marker is expected
        // and not 0.
        EXPECT_EQ(r.size, v.readSize);
    }
}

TEST_F(Downloader, MissingAndEmptyFile) {
    Read missing;
    read(missing);
    EXPECT_EQ(missing.result, kQxaStorageOpen);
    EXPECT_EQ(missing.validator, nullptr);
    EXPECT_EQ(missing.offset, 0xAAAAAAAAu);
    put("dlresume.dat", "");
    Read empty;
    read(empty);
    // An empty file counts as success with nothing filled in. The result alone does not tell a
    // caller that an offset was read, so the starting values matter.
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.validator, nullptr);
    EXPECT_EQ(empty.url, nullptr);
    EXPECT_EQ(empty.offset, 0xAAAAAAAAu);
    EXPECT_EQ(empty.size, 0xBBBBBBBBu);
}

// A cut inside a fixed field reads what is whole; a cut inside a text is a length that does not
// fit in the file.
TEST_F(Downloader, RecordCutAtEveryLength) {
    for (size_t n = 0; n < kRecord.size(); ++n) {
        SCOPED_TRACE(n);
        put("dlresume.dat", kRecord.substr(0, n));
        Read r;
        read(r);
        // At 8 or 9 bytes the validator's length 2 is whole but fewer than 2 bytes follow; 16 and
        // 17 are the same for the URL. A length field that is itself cut, as at 5 or 13 bytes, is
        // not an error: the text is just absent.
        const bool inText = (n >= 8 && n < 10) || (n >= 16 && n < 18);
        EXPECT_EQ(r.result, inText ? kQxaBadArgument : 0);
        EXPECT_EQ(r.offset, n >= 4 ? 5u : 0xAAAAAAAAu);
        // A failure in the URL takes back the validator already read, so a refused record hands
        // out no texts. The offset, in contrast, stays set once its four bytes are there.
        EXPECT_EQ(r.validator != nullptr, n >= 10 && !(n >= 16 && n < 18));
        EXPECT_EQ(r.kind, n >= 12 ? 0 : -7);
        EXPECT_EQ(r.url != nullptr, n >= 18);
        // The loop stops at 21 bytes, one short of the whole size field, so the size is never
        // filled in.
        EXPECT_EQ(r.size, 0xBBBBBBBBu);
    }
}

TEST_F(Downloader, CorruptLengthsAreRefused) {
    // The first three are so near the top of the range that adding a few header bytes in 32 bits
    // would wrap to a small number and pass a bounds check. 3 is the closest miss: one byte
    // follows as the validator and two as the URL.
    const uint32_t lengths[] = {0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF, 3, 1000};
    for (uint32_t length : lengths) {
        SCOPED_TRACE(length);
        std::string le(reinterpret_cast<const char *>(&length), 4);
        // As the validator's length, then as the URL's.
        put("dlresume.dat", std::string("\x05\0\0\0", 4) + le + "x");
        Read v;
        read(v);
        EXPECT_EQ(v.result, kQxaBadArgument);
        EXPECT_EQ(v.validator, nullptr);
        put("dlresume.dat", kRecord.substr(0, 12) + le + "y" + std::string(1, '\0'));
        Read u;
        read(u);
        EXPECT_EQ(u.result, kQxaBadArgument);
        EXPECT_EQ(u.url, nullptr);
        // The validator in this record is sound and is still not handed out, because the URL after
        // it was refused.
        EXPECT_EQ(u.validator, nullptr);
    }
}

TEST_F(Downloader, FailedWriteKeepsThePreviousRecord) {
    ASSERT_EQ(QXA_Downloader_setResumeInfo(5, "x", 0, "y", 9), 0);
    ASSERT_EQ(::mkdir("dlresume.dat.new", 0700), 0);  // the temporary file cannot be made
    // The new values go to the temporary name first, so failing there leaves the old 22 bytes
    // untouched.
    EXPECT_EQ(QXA_Downloader_setResumeInfo(7, "z", 0, "w", 1), kQxaStorageOpen);
    EXPECT_EQ(slurp("dlresume.dat"), kRecord);
    ASSERT_EQ(::rmdir("dlresume.dat.new"), 0);
}

TEST_F(Downloader, DescriptorFields) {
    tavi::test::LogCapture cap;
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
    QXA_DownloadDescriptor *dd = QXA_Downloader_getDD();
    EXPECT_EQ(QXA_Downloader_setDdAttribute(0, "12ab"), 0);
    // The text is refused, yet its leading digits have already reached size. A caller must go by
    // the return value and not by the field.
    EXPECT_EQ(dd->size, 12u);
    EXPECT_TRUE(cap.contains("Error: invalid value for E_QXA_DDField_size: '12ab'"));
    EXPECT_EQ(QXA_Downloader_setDdAttribute(0, "40"), 1);
    EXPECT_EQ(dd->size, 40u);
    // 4294967296 is 2^32, one more than a uint32_t holds; the next line takes the largest value
    // that fits.
    EXPECT_EQ(QXA_Downloader_setDdAttribute(0, "4294967296"), 0);
    EXPECT_EQ(QXA_Downloader_setDdAttribute(0, "4294967295"), 1);
    EXPECT_EQ(dd->size, 4294967295u);
    EXPECT_EQ(QXA_Downloader_setDdAttribute(1, "http://a/1"), 1);
    EXPECT_EQ(QXA_Downloader_setDdAttribute(1, "http://a/2"), 1);
    // Field numbers count size as 0, so text field n is kept in fields[n - 1]. A repeat is
    // answered 1 like the first, but the first value stays, unlike size, which "40" overwrote
    // above.
    EXPECT_STREQ(dd->fields[0], "http://a/1");
    EXPECT_TRUE(cap.contains("Ignoring repeated DD: field = objectURI"));
    EXPECT_TRUE(cap.contains("DD: value = http://a/1 "));
    EXPECT_EQ(QXA_Downloader_setDdAttribute(17, "u"), 1);
    EXPECT_STREQ(dd->fields[16], "u");
    EXPECT_EQ(QXA_Downloader_setDdAttribute(18, "t"), 1);
    EXPECT_EQ(QXA_Downloader_setDdAttribute(3, nullptr), 1);
    EXPECT_EQ(dd->fields[2], nullptr);

    QXA_Downloader_onDownloadComplete();
    // The end of a download clears the texts but leaves the size, so the old number remains until
    // another is set.
    for (char *field : dd->fields) EXPECT_EQ(field, nullptr);
    EXPECT_EQ(dd->size, 4294967295u);
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
}

TEST_F(Downloader, FieldNames) {
    EXPECT_STREQ(GetStringE_QXA_DDField_t(0), "size");
    EXPECT_STREQ(GetStringE_QXA_DDField_t(7), "installNotifyURI");
    EXPECT_STREQ(GetStringE_QXA_DDField_t(17), "PostUpdateURL");
    EXPECT_STREQ(GetStringE_QXA_DDField_t(18), "count");
    EXPECT_STREQ(GetStringE_QXA_DDField_t(19), "Unknown value");
    EXPECT_STREQ(GetStringE_QXA_DDField_t(-1), "Unknown value");
}

int32_t g_prompted = 0;
uint32_t g_written = 0;
// Answers 0 once and 5 after that, so the test can see that each confirmation asks again and that
// the answer is passed on unchanged.
int32_t prompt(void *, QXA_SessionContext *) { return ++g_prompted == 1 ? 0 : 5; }
uint16_t writeChunk(uint32_t, const uint8_t *, uint32_t length, QXA_SessionContext *) {
    g_written += length;
    return 0;
}
// The unusual result 0x77 shows that the callback's own value reaches the caller.
uint16_t filePath(void *, char **path, QXA_SessionContext *) {
    *path = nullptr;
    return 0x77;
}
int32_t cmpUrl(void *, const char *, const char *) { return 1; }
int32_t approve(const char *, uint32_t, uint32_t) { return 1; }

TEST_F(Downloader, CallbacksAndChunkRouting) {
    g_prompted = 0;
    g_written = 0;
    EXPECT_EQ(QXA_Downloader_confirmDownload(), 1);
    QXA_Downloader_setDLPromptFunc(prompt);
    EXPECT_EQ(QXA_Downloader_confirmDownload(), 0);
    EXPECT_EQ(QXA_Downloader_confirmDownload(), 5);

    // A non-null start makes it visible that the call sets the path to null when there is no
    // callback.
    char *path = reinterpret_cast<char *>(1);
    EXPECT_EQ(QXA_Downloader_getFilePath(&path), 0);
    EXPECT_EQ(path, nullptr);
    QXA_Downloader_setGetDlFilePathCB(filePath);
    EXPECT_EQ(QXA_Downloader_getGetDlFilePathCB(), filePath);
    EXPECT_EQ(QXA_Downloader_getFilePath(&path), 0x77);

    int token = 0;
    EXPECT_EQ(QXA_registerDLResumeCmpUrlCB(cmpUrl, &token), 0);
    EXPECT_EQ(QXA_Downloader_getDlResumeCmpUrlFunc(), cmpUrl);
    EXPECT_EQ(QXA_Downloader_getDlResumeCmpUrlContext(), &token);
    EXPECT_EQ(QXA_registerDLRetryNotify(approve), 0);
    EXPECT_EQ(QXA_Downloader_getApproveRetryCB(), approve);

    // Without a write-chunk callback the chunk goes to the default package file.
    const uint8_t data[3] = {1, 2, 3};
    uint32_t end = 0;
    EXPECT_EQ(QXA_Downloader_writeReceivedData(0, data, 3, &end), 0);
    // The end is the offset plus the length: 0+3 here, and 3+2 = 5 for the second chunk.
    EXPECT_EQ(end, 3u);
    EXPECT_EQ(slurp("qxa_update"), std::string("\x01\x02\x03", 3));
    QXA_CORE_Context_setDLSessionCBFunc(writeChunk);
    EXPECT_EQ(QXA_Downloader_writeReceivedData(3, data, 2, &end), 0);
    EXPECT_EQ(end, 5u);
    // Only the second chunk's 2 bytes are counted; a total of 5 would mean the first had gone
    // through the callback too.
    EXPECT_EQ(g_written, 2u);
    QXA_CORE_Context_setDLSessionCBFunc(nullptr);
}

TEST_F(Downloader, AlternativeDownloadMode) {
    EXPECT_EQ(QXA_DDL_create(), 0);
    EXPECT_EQ(QXA_Config_getEnum("alternativeDL"), 1);
    QXA_DDL_destroy();
    // Destroying the alternative mode does not put the setting back.
    EXPECT_EQ(QXA_Config_getEnum("alternativeDL"), 1);
}

// Uses no fixture, so no engine is created here: setters report the missing context, getters give
// null, and the final term must cope with having nothing to release.
TEST(DownloaderWithoutContext, SettersReportIt) {
    EXPECT_EQ(QXA_Downloader_getDD(), nullptr);
    EXPECT_EQ(QXA_Downloader_setApproveRetryCB(approve), kQxaNoContext);
    EXPECT_EQ(QXA_Downloader_setDlResumeValidUrlFunc(cmpUrl, nullptr), kQxaNoContext);
    EXPECT_EQ(QXA_Downloader_getApproveRetryCB(), nullptr);
    QXA_Downloader_term();
}

}  // namespace
