/*
 * The downloader context and the download-resume record (see qxa_downloader.h).
 *
 * The resume record is read whole into memory (it is a few hundred bytes; a file above
 * QXA_DL_RESUME_MAX_BYTES is refused) and decoded from there, so that every text length is checked
 * against the bytes actually left before anything is allocated or copied.
 */
#include "dm/sdk/source/engine/core/qxa_downloader.h"

#include <chrono>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Keeps one download descriptor in the core context, filled attribute by attribute and emptied of
// its texts when a download completes or aborts, and routes received data, prompts and file paths
// to registered callbacks or to defaults. It also persists how far a download has got. Advancing
// offsets are either written to storage or held in memory until enough bytes or time have passed,
// and a flush writes the held one. Reading the record back decodes the same layout field by field.
// QXA_Downloader_init must run after the core context exists and before the setters that assert a
// descriptor.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_DL;
// Reader and writer must open the same storage number, or a saved record would not be found again.
constexpr int32_t kResumeStorage = 2;

// Where the resume record stands while object data arrives (QXA_Downloader_advanceResumeInfo):
// the offset it holds, when it was written, and an offset held back since. Engine thread only.
struct ResumeProgress {
    // While false, offset and at hold no real values, and the next advance writes at once.
    bool recorded = false;
    uint32_t offset = 0;
    std::chrono::steady_clock::time_point at;
    // True when the newest offset has been skipped by the step rule and exists only in memory.
    bool held = false;
    uint32_t heldOffset = 0;
};
ResumeProgress g_progress;

// Syncs the package, then writes the record for offset: the package's bytes before offset are on
// the device before any record counts them.
uint16_t recordDurably(uint32_t offset, const char *validator, int32_t validatorKind,
                       const char *url, uint32_t totalSize) {
    // A failed sync returns before any record is written and leaves the progress untouched, so a
    // held offset stays available for a later flush.
    uint16_t result = QXA_Client_PL_Dlpkg_sync();
    if (result != QXA_ERR_OK) return result;
    result = QXA_Downloader_setResumeInfo(offset, validator, validatorKind, url, totalSize);
    // These assignments must follow QXA_Downloader_setResumeInfo, which resets the whole progress;
    // set earlier, they would be wiped and every advance would count as the first.
    g_progress.recorded = true;
    g_progress.offset = offset;
    g_progress.at = std::chrono::steady_clock::now();
    return result;
}

// Ordered by field index, with the extra last name for E_QXA_DDField_count itself, which
// GetStringE_QXA_DDField_t accepts but QXA_Downloader_setDdAttribute refuses.
const char *const kFieldNames[E_QXA_DDField_count + 1] = {"size",
                                                          "objectURI",
                                                          "type",
                                                          "name",
                                                          "DDVersion",
                                                          "vendor",
                                                          "description",
                                                          "installNotifyURI",
                                                          "nextURL",
                                                          "infoURL",
                                                          "iconURI",
                                                          "installParam",
                                                          "PreDownloadMessage",
                                                          "PostDownloadMessage",
                                                          "PostUpdateMessage",
                                                          "PreDownloadURL",
                                                          "PostDownloadURL",
                                                          "PostUpdateURL",
                                                          "count"};

QXA_DownloadDescriptor *context() {
    return static_cast<QXA_DownloadDescriptor *>(QXA_CORE_Context_getDownloaderContext());
}

char *copyText(const char *text) {
    size_t length = QXA_PL_strlen(text);
    // The extra byte carries the terminating zero, copied along with the text. The caller owns the
    // copy, and gets null when memory runs out.
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy != nullptr) QXA_PL_memcpy(copy, text, length + 1);
    return copy;
}

void freeTexts(QXA_DownloadDescriptor *dd) {
    if (dd == nullptr) return;
    // Iterates by reference so that clearing reaches the descriptor; a second call then frees only
    // nulls, and the repeated-field check sees empty slots for the next download. Size and
    // callbacks are kept.
    for (char *&field : dd->fields) {
        QXA_PL_free(field);
        field = nullptr;
    }
}

void putU32(std::string &out, uint32_t value) {
    // Lowest byte first, whatever the machine's byte order: 0x00012345 is stored as 45 23 01 00,
    // which RecordReader::u32 reassembles.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Appends a text's length (with its zero) and its bytes; length 0 for a null text.
void putText(std::string &out, const char *text) {
    if (text == nullptr) {
        putU32(out, 0);
        return;
    }
    // Counting the zero keeps an empty text (length 1) distinct from a null one (length 0). "abc"
    // takes eight bytes: the length 4, then three letters and the zero.
    size_t length = QXA_PL_strlen(text) + 1;
    putU32(out, static_cast<uint32_t>(length));
    out.append(text, length);
}

// A reader over the whole record; a field that is not wholly present ends the reading quietly.
struct RecordReader {
    const uint8_t *bytes;
    size_t size;
    size_t pos = 0;

    // Relies on pos never exceeding size, which holds because callers check before advancing.
    // Comparing with the remainder avoids the overflow that pos + count could suffer with a huge
    // count.
    bool has(size_t count) const { return count <= size - pos; }
    bool u32(uint32_t &value) {
        if (!has(4)) return false;
        value = static_cast<uint32_t>(bytes[pos]) | static_cast<uint32_t>(bytes[pos + 1]) << 8 |
                static_cast<uint32_t>(bytes[pos + 2]) << 16 |
                static_cast<uint32_t>(bytes[pos + 3]) << 24;
        pos += 4;
        return true;
    }
};

// kCut means the record ended before the length field and is not an error; kFailed means result
// holds an error code.
enum class TextRead { kDone, kCut, kFailed };

// Reads a length-prefixed text into a new string (none for length 0). A length that does not fit
// in what is left of the record is corrupt (0x6001).
TextRead readText(RecordReader &reader, char **text, uint16_t &result) {
    uint32_t length = 0;
    if (!reader.u32(length)) return TextRead::kCut;
    // Leaves *text as it was, so the caller must have set it to null beforehand.
    if (length == 0) return TextRead::kDone;
    // With 10 bytes left, a stored length of 12 is refused here, before it can size an allocation
    // or a copy.
    if (!reader.has(length)) {
        result = QXA_ERR_INVALID_ARG;
        return TextRead::kFailed;
    }
    // One byte more than stored, so the text is terminated even if the record's bytes lack their
    // zero.
    char *copy = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) {
        result = QXA_ERR_NO_MEMORY;
        return TextRead::kFailed;
    }
    QXA_PL_memcpy(copy, reader.bytes + reader.pos, length);
    copy[length] = '\0';
    reader.pos += length;
    *text = copy;
    return TextRead::kDone;
}

// Reads the whole resume file into bytes: 0, or the storage's failure.
uint16_t loadResumeFile(std::string &bytes) {
    QXA_Client_PL_Storage *storage = nullptr;
    uint16_t result =
        QXA_Client_PL_Storage_open(&storage, kResumeStorage, QXA_CLIENT_PL_STORAGE_READ);
    if (result != QXA_ERR_OK) return result;
    char buffer[512];
    for (;;) {
        uint32_t count = 0;
        result = QXA_Client_PL_Storage_read(storage, buffer, sizeof buffer, &count);
        // A read that succeeds with no bytes marks the end of the file.
        if (result != QXA_ERR_OK || count == 0) break;
        // Tested before appending, so the buffer never grows past the limit even if the file is
        // far larger.
        if (bytes.size() + count > QXA_DL_RESUME_MAX_BYTES) {
            result = QXA_ERR_INVALID_ARG;
            break;
        }
        bytes.append(buffer, count);
    }
    // Closes on every path out of the loop; an earlier read failure takes precedence over the
    // close result.
    uint16_t closed = QXA_Client_PL_Storage_close(storage, false);
    return result != QXA_ERR_OK ? result : closed;
}

}  // namespace

extern "C" {

uint16_t QXA_Downloader_init(void) {
    // Tested first because the setter below does nothing without a core context, and the new
    // descriptor would then have no owner.
    if (QXA_CORE_Context_get() == nullptr) return QXA_ERR_NO_CONTEXT;
    auto *dd = static_cast<QXA_DownloadDescriptor *>(QXA_PL_malloc(sizeof(QXA_DownloadDescriptor)));
    if (dd == nullptr) return QXA_ERR_NO_MEMORY;
    *dd = QXA_DownloadDescriptor{};
    QXA_CORE_Context_setDownloaderContext(dd);
    return QXA_ERR_OK;
}

void QXA_Downloader_term(void) {
    QXA_DownloadDescriptor *dd = context();
    if (dd == nullptr) return;
    freeTexts(dd);
    QXA_PL_free(dd);
    QXA_CORE_Context_setDownloaderContext(nullptr);
}

QXA_DownloadDescriptor *QXA_Downloader_getDD(void) { return context(); }

const char *GetStringE_QXA_DDField_t(int32_t index) {
    if (index < 0 || index > E_QXA_DDField_count) return "Unknown value";
    return kFieldNames[index];
}

// Answers 0 only for an unusable size. Unknown indexes, repeated fields and null texts are ignored
// with 1, so they do not count as a bad descriptor.
int32_t QXA_Downloader_setDdAttribute(int32_t index, const char *text) {
    QXA_DownloadDescriptor *dd = context();
    QXA_ASSERT(dd != nullptr);
    if (index < 0 || index >= E_QXA_DDField_count) return 1;
    if (index == E_QXA_DDField_size) {
        bool whole = false;
        dd->size = QXA_PL_atoIU32(text, 10, &whole);
        if (text == nullptr || !whole) {
            QXA_LOG_ERROR(kLog, "Error: invalid value for E_QXA_DDField_size: '%s'\n",
                          text != nullptr ? text : "");
            return 0;
        }
    } else {
        // The size is kept as a number and has no slot in fields, so indexes shift down by one:
        // objectURI, index 1, lives in fields[0].
        char *&field = dd->fields[index - 1];
        // The first value wins; a later one is dropped without replacing or freeing the stored
        // copy.
        if (field != nullptr) {
            QXA_LOG_VERBOSE(kLog, "Ignoring repeated DD: field = %s\n", kFieldNames[index]);
            return 1;
        }
        if (text == nullptr) return 1;
        field = copyText(text);
    }
    QXA_LOG_VERBOSE(kLog, "DD: field = %s \n", kFieldNames[index]);
    QXA_LOG_VERBOSE(kLog, "DD: value = %s \n", text);
    return 1;
}

void QXA_Downloader_onDownloadComplete(void) { freeTexts(context()); }

void QXA_Downloader_onDownloadAbort(void) { freeTexts(context()); }

uint16_t QXA_Downloader_writeReceivedData(uint32_t offset, const uint8_t *data, uint32_t length,
                                          uint32_t *endOffset) {
    // A registered callback takes the data instead of the package file, not in addition to it.
    QXA_DLWriteChunkFunc write = QXA_CORE_Context_getDLSessionCBFunc();
    if (write == nullptr) {
        return QXA_Client_PL_Dlpkg_writeChunk(nullptr, offset, data, length, endOffset);
    }
    uint16_t result = write(offset, data, length, QXA_CORE_Context_getDLSessionContext());
    // The callback reports no end position, so it is computed, and only on success: offset 4096
    // with length 1024 gives 5120.
    if (result == QXA_ERR_OK && endOffset != nullptr) *endOffset = offset + length;
    return result;
}

uint16_t QXA_Downloader_getFilePath(char **path) {
    QXA_DownloadDescriptor *dd = context();
    // Having no path callback is not an error: the caller gets 0 and a null path, so it must test
    // the path as well as the result.
    if (dd == nullptr || dd->filePath == nullptr) {
        if (path != nullptr) *path = nullptr;
        return QXA_ERR_OK;
    }
    return dd->filePath(dd, path, QXA_CORE_Context_getDLSessionContext());
}

int32_t QXA_Downloader_confirmDownload(void) {
    QXA_DownloadDescriptor *dd = context();
    QXA_DLPromptFunc prompt = dd != nullptr ? dd->prompt : nullptr;
    QXA_LOG_VERBOSE(kLog, "+QXA_Downloader_confirmDownload (func=%p pDD=%p)\n",
                    reinterpret_cast<void *>(prompt), static_cast<void *>(dd));
    // Without a prompt function the answer is 1, the same as for a caller that never registered
    // one.
    int32_t answer = prompt != nullptr ? prompt(dd, QXA_CORE_Context_getDLSessionContext()) : 1;
    QXA_LOG_VERBOSE(kLog, "-QXA_Downloader_confirmDownload\n");
    return answer;
}

void QXA_Downloader_setDLPromptFunc(QXA_DLPromptFunc callback) {
    QXA_DownloadDescriptor *dd = context();
    QXA_ASSERT(dd != nullptr);
    dd->prompt = callback;
}

void QXA_Downloader_setGetDlFilePathCB(QXA_DLFilePathFunc callback) {
    QXA_DownloadDescriptor *dd = context();
    QXA_ASSERT(dd != nullptr);
    dd->filePath = callback;
}

QXA_DLFilePathFunc QXA_Downloader_getGetDlFilePathCB(void) {
    QXA_DownloadDescriptor *dd = context();
    return dd != nullptr ? dd->filePath : nullptr;
}

uint16_t QXA_Downloader_setDlResumeValidUrlFunc(QXA_DLResumeCmpUrlCB callback, void *cbContext) {
    QXA_DownloadDescriptor *dd = context();
    if (dd == nullptr) return QXA_ERR_NO_CONTEXT;
    dd->resumeCmpUrl = callback;
    dd->resumeCmpUrlContext = cbContext;
    return QXA_ERR_OK;
}

QXA_DLResumeCmpUrlCB QXA_Downloader_getDlResumeCmpUrlFunc(void) {
    QXA_DownloadDescriptor *dd = context();
    return dd != nullptr ? dd->resumeCmpUrl : nullptr;
}

void *QXA_Downloader_getDlResumeCmpUrlContext(void) {
    QXA_DownloadDescriptor *dd = context();
    return dd != nullptr ? dd->resumeCmpUrlContext : nullptr;
}

uint16_t QXA_Downloader_setApproveRetryCB(QXA_DLApproveRetryCB callback) {
    QXA_DownloadDescriptor *dd = context();
    if (dd == nullptr) return QXA_ERR_NO_CONTEXT;
    dd->approveRetry = callback;
    return QXA_ERR_OK;
}

QXA_DLApproveRetryCB QXA_Downloader_getApproveRetryCB(void) {
    QXA_DownloadDescriptor *dd = context();
    return dd != nullptr ? dd->approveRetry : nullptr;
}

uint16_t QXA_Downloader_setResumeInfo(uint32_t offset, const char *validator, int32_t validatorKind,
                                      const char *url, uint32_t totalSize) {
    // A null validator is recorded as a date whatever kind was passed.
    uint8_t kind = validator != nullptr && validatorKind == QXA_DL_VALIDATOR_ETAG
                       ? QXA_DL_RESUME_KIND_ETAG
                       : QXA_DL_RESUME_KIND_DATE;
    // The flag tells the reader that four size bytes follow the URL; an unknown size of 0 adds
    // neither flag nor bytes.
    if (totalSize != 0) kind |= QXA_DL_RESUME_KIND_HAS_SIZE;
    // Layout: offset, validator, kind byte, zero byte, URL, optional size. With validator "abc", a
    // null URL and a known size that is 4 + 8 + 2 + 4 + 4 = 22 bytes. QXA_Downloader_getResumeInfo
    // must be changed together with it.
    std::string record;
    putU32(record, offset);
    putText(record, validator);
    record.push_back(static_cast<char>(kind));
    record.push_back('\0');
    putText(record, url);
    if (totalSize != 0) putU32(record, totalSize);

    // Drops any held offset before storage is touched, so a later flush cannot overwrite this
    // record with an older position. After a direct call the next advance is due at once.
    g_progress = ResumeProgress{};
    QXA_Client_PL_Storage *storage = nullptr;
    uint16_t result =
        QXA_Client_PL_Storage_open(&storage, kResumeStorage, QXA_CLIENT_PL_STORAGE_WRITE);
    if (result != QXA_ERR_OK) return result;
    result =
        QXA_Client_PL_Storage_write(storage, record.data(), static_cast<uint32_t>(record.size()));
    // The flag is true only when the write succeeded, and a close failure is reported too, so 0
    // means both steps worked.
    uint16_t closed = QXA_Client_PL_Storage_close(storage, result == QXA_ERR_OK);
    return result != QXA_ERR_OK ? result : closed;
}

uint16_t QXA_Downloader_advanceResumeInfo(uint32_t offset, const char *validator,
                                          int32_t validatorKind, const char *url,
                                          uint32_t totalSize, int32_t force) {
    // The larger of a fixed step and a fraction of the total, so big downloads are not recorded
    // too often. An unknown total of 0 falls back to the fixed step.
    const uint32_t step = totalSize / QXA_DL_RESUME_STEP_PARTS > QXA_DL_RESUME_STEP_BYTES
                              ? totalSize / QXA_DL_RESUME_STEP_PARTS
                              : QXA_DL_RESUME_STEP_BYTES;
    // The order matters: recorded guards the fields after it, and the test for a smaller offset
    // comes before the unsigned subtraction, which would otherwise wrap. An offset that moved back
    // is written at once.
    const bool due = force != 0 || !g_progress.recorded || offset < g_progress.offset ||
                     offset - g_progress.offset >= step ||
                     std::chrono::steady_clock::now() - g_progress.at >=
                         std::chrono::milliseconds(QXA_DL_RESUME_STEP_MS);
    if (!due) {
        // Each held offset replaces the previous one, so a flush writes just the newest. Answering
        // 0 here means accepted, not stored.
        g_progress.held = true;
        g_progress.heldOffset = offset;
        return QXA_ERR_OK;
    }
    return recordDurably(offset, validator, validatorKind, url, totalSize);
}

uint16_t QXA_Downloader_flushResumeInfo(const char *validator, int32_t validatorKind,
                                        const char *url, uint32_t totalSize) {
    // Nothing is held when the last offset was already written or progress was dropped, so
    // repeated flushes cost no storage access.
    if (!g_progress.held) return QXA_ERR_OK;
    return recordDurably(g_progress.heldOffset, validator, validatorKind, url, totalSize);
}

// Forgets only the in-memory progress; the stored file stays as it is, and the next advance writes
// a fresh record.
void QXA_Downloader_dropResumeInfo(void) { g_progress = ResumeProgress{}; }

uint16_t QXA_Downloader_getResumeInfo(uint32_t *offset, char **validator, int32_t *validatorKind,
                                      char **url, uint32_t *totalSize) {
    if (offset == nullptr || validator == nullptr || validatorKind == nullptr || url == nullptr ||
        totalSize == nullptr) {
        return QXA_ERR_NO_CONTEXT;
    }
    // The validator passed in must be null or a block QXA_PL_free can release, so an uninitialised
    // pointer is not allowed.
    QXA_PL_free(*validator);
    *validator = nullptr;
    *url = nullptr;
    std::string bytes;
    uint16_t result = loadResumeFile(bytes);
    if (result != QXA_ERR_OK) return result;

    RecordReader reader{reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
    uint16_t failure = QXA_ERR_OK;
    uint32_t value = 0;
    // A record that ends early still answers 0 with the fields read so far. Offset, kind and total
    // size are then left unchanged, so the caller must preset them.
    if (!reader.u32(value)) return QXA_ERR_OK;
    *offset = value;
    switch (readText(reader, validator, failure)) {
        case TextRead::kCut:
            return QXA_ERR_OK;
        case TextRead::kFailed:
            return failure;
        case TextRead::kDone:
            break;
    }
    if (!reader.has(2)) return QXA_ERR_OK;
    uint8_t kind = reader.bytes[reader.pos];
    // Skips the kind byte and the zero byte written after it.
    reader.pos += 2;
    *validatorKind =
        (kind & 0x7F) == QXA_DL_RESUME_KIND_ETAG ? QXA_DL_VALIDATOR_ETAG : QXA_DL_VALIDATOR_DATE;
    switch (readText(reader, url, failure)) {
        case TextRead::kCut:
            return QXA_ERR_OK;
        case TextRead::kFailed:
            // The validator was already handed out, so it is released here; a failed call leaves
            // the caller no text to free.
            QXA_PL_free(*validator);
            *validator = nullptr;
            return failure;
        case TextRead::kDone:
            break;
    }
    // If the flag is set but the four bytes are absent, *totalSize keeps the caller's value and
    // the call still succeeds.
    if ((kind & QXA_DL_RESUME_KIND_HAS_SIZE) && reader.u32(value)) *totalSize = value;
    return QXA_ERR_OK;
}

// Creates no object, only sets a configuration value, which is why QXA_DDL_destroy has nothing to
// release.
uint16_t QXA_DDL_create(void) { return QXA_Config_setEnum("alternativeDL", 1); }

void QXA_DDL_destroy(void) {}

}  // extern "C"
