/*
 * Session utilities: the protocol version and URIs (sess_utils.h). Which DM protocol the session
 * speaks, by the configured version; the query of a target URI and the decoding of an
 * RFC 2396-escaped text.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/pkg/util/hex.h"
#include "dm/sdk/source/platform/qxa_pl.h"

extern "C" {

uint16_t SESS_isProtocolDm112(int32_t *flag, const char *protocol) {
    if (flag == nullptr || protocol == nullptr) return QXA_ERR_FAILURE;
    if (strcmp(protocol, "DM/1.1") == 0) {
        *flag = 1;
    } else if (strcmp(protocol, "DM/1.2") == 0) {
        *flag = 0;
    } else {
        return QXA_ERR_FAILURE;
    }
    return 0;
}

int32_t SESS_UTIL_getProtoAndVersion(const char **protocol, const char **version) {
    const int32_t dmversion = QXA_Config_getEnum("dmversion");
    const char *p = nullptr;
    const char *v = nullptr;
    if (dmversion == 1) {
        p = "DM/1.1";
        v = "1.1";
    } else if (dmversion == 2) {
        p = "DM/1.2";
        v = "1.2";
    } else {
        return dmversion;
    }
    if (protocol != nullptr) *protocol = p;
    if (version != nullptr) *version = v;
    return dmversion;
}

void parseURI(const char *uri, uint32_t length, const char **query) {
    if (query == nullptr) return;
    *query = nullptr;
    if (uri == nullptr || length < 2) return;
    for (uint32_t i = length - 1; i >= 1; i--) {
        if (uri[i] == '/') return;
        if (uri[i] == '?' && (length - i - 1 >= 5) &&
            (strncmp(uri + i + 1, "prop=", 5) == 0 || strncmp(uri + i + 1, "list=", 5) == 0)) {
            *query = uri + i;
            return;
        }
    }
}

void decodeRFC2396format(char *destination, const char *source) {
    if (destination == nullptr) return;
    if (source == nullptr) {
        *destination = '\0';
        return;
    }
    while (*source != '\0') {
        uint8_t escaped = 0;
        if (*source == '+') {
            *destination++ = ' ';
            source++;
        } else if (*source == '%' && QXA_UTL_hexDecode(source + 1, &escaped, 2) == 0) {
            // The decoder stops at the first non-digit, so a '%' near the end reads no further.
            *destination++ = static_cast<char>(escaped);
            source += 3;
        } else {
            *destination++ = *source++;
        }
    }
    *destination = '\0';
}

}  // extern "C"
