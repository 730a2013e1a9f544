/*
 * The "x-syncml-hmac" transport header (sess_hmac.h).
 *
 * The header is a comma-separated list of name=value parameters; a value may hold a quoted stretch
 * in which commas do not separate (a backslash before a double quote keeps the stretch open). A
 * name is recognised only where a parameter starts, so that a name spelled inside another
 * parameter's value (a user name such as "x, mac=forged") cannot stand in for the real one.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"

#include <string.h>

#include <string_view>

#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;
constexpr size_t kHeaderStep = 500;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The end of the parameter value that starts at `from`: the first comma outside a quoted stretch,
// or the end of the text.
size_t valueEnd(std::string_view text, size_t from) {
    bool quoted = false;
    for (size_t i = from; i < text.size(); i++) {
        const char c = text[i];
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            return i;
        }
    }
    return text.size();
}

// The value of the first parameter called `name` (any letter case), or false when there is none.
bool findParameter(std::string_view text, std::string_view name, std::string_view *value) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t p = start;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) p++;
        const size_t end = valueEnd(text, p);
        const std::string_view parameter = text.substr(p, end - p);
        if (parameter.size() > name.size() && parameter[name.size()] == '=' &&
            sameNoCase(parameter.substr(0, name.size()), name)) {
            *value = parameter.substr(name.size() + 1);
            return true;
        }
        if (end >= text.size()) break;
        start = end + 1;
    }
    return false;
}

uint16_t copyParameter(std::string_view text, std::string_view name, char **field) {
    if (*field != nullptr) {
        QXA_PL_wipeFree(*field, strlen(*field));
        *field = nullptr;
    }
    std::string_view value;
    if (!findParameter(text, name, &value)) return QXA_ERR_COMM_NOT_FATAL;
    char *copy = static_cast<char *>(QXA_PL_malloc(value.size() + 1));
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
    *field = copy;
    return 0;
}

}  // namespace

extern "C" {

uint16_t SESS_HMAC_createFromHeader(const char *header, SESS_HMAC *record) {
    if (record == nullptr) return QXA_ERR_INVALID_ARG;
    if (header == nullptr) {
        SESS_HMAC_destroy(record);
        return QXA_ERR_INVALID_ARG;
    }
    const std::string_view text(header);
    uint16_t r = copyParameter(text, "username", &record->username);
    if (r == 0) r = copyParameter(text, "mac", &record->mac);
    if (r == 0) r = copyParameter(text, "algorithm", &record->algorithm);
    if (r != 0) {
        QXA_LOG_DEBUG(kLog, "SESS_HMAC_createFromHeader() failed: 0x%x\n", r);
        SESS_HMAC_destroy(record);
    }
    return r;
}

void SESS_HMAC_destroy(SESS_HMAC *record) {
    if (record == nullptr) return;
    for (char **field : {&record->algorithm, &record->username, &record->mac}) {
        if (*field != nullptr) QXA_PL_wipeFree(*field, strlen(*field));
        *field = nullptr;
    }
}

char *SESS_HMAC_getHeader(const SESS_HMAC *record) {
    QXA_LOG_VERBOSE(kLog, "+SESS_HMAC_getHeader\n");
    char *text = nullptr;
    if (record != nullptr && record->username != nullptr && record->mac != nullptr) {
        const char *algorithm = record->algorithm != nullptr ? record->algorithm : "MD5";
        // Grow the buffer until the whole text fits; a MAC may be kilobytes long.
        for (size_t size = kHeaderStep;; size += kHeaderStep) {
            text = static_cast<char *>(QXA_PL_malloc(size));
            if (text == nullptr) break;
            memset(text, 0, size);
            const int n = QXA_PL_snprintf(text, size, "algorithm=%s, username=\"%s\", mac=%s",
                                          algorithm, record->username, record->mac);
            if (n >= 0 && static_cast<size_t>(n) < size) break;
            QXA_PL_wipeFree(text, size);
            text = nullptr;
        }
    }
    QXA_LOG_VERBOSE(kLog, "-SESS_HMAC_getHeader\n");
    return text;
}

}  // extern "C"
