// Configuration of the scan daemon: the descrambler of its configuration file, the parser of its
// "key = value" text, the global exclusion list built from the `exclude` keys, the list of peer
// uids allowed to connect, and the path check that every scanned path passes, which compares the
// path and each of its parent directories, as text or as an MD5 digest, with the global and the
// current request's exclusions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/scanbroker/broker_result.h"

namespace scanbroker {

struct ConfigEntry {
    ConfigEntry *next;
    char *key;
    char *value;
};

struct ScrambleState {
    uint32_t x, y, z, w;
};

extern ScrambleState g_scrambleState;
extern char **g_exclusionList;  // null-terminated; never null after prepareDaemon

void seedDescrambler(const char *text);
uint32_t xorshiftNext();
void descramble(const unsigned char *source, unsigned char *destination, size_t length);

// Head of a new entry list (file order reversed), or null on a parse or memory failure. An
// empty text gives an empty list, reported through *ok (true unless the text failed).
ConfigEntry *configParse(const char *text, size_t length, bool *ok);
void configFree(ConfigEntry *list);

// Builds g_exclusionList from the `exclude` keys (kBrokerFailed on memory failure).
int buildExclusionList(const ConfigEntry *list);
void freeExclusionList();

// Peer uids allowed to connect: the `allowed_uid` keys (decimal, comma-separated, may repeat),
// or, when there are none, the daemon's own uid and root. kBrokerFailed for a malformed value.
int buildAllowedUids(const ConfigEntry *list, std::vector<uid_t> &uids);

void md5HexOfString(const char *text, char out[33]);

// 1 when the path may be scanned, 0 when it is excluded by the global list or `requestList`.
int isPathAllowedWith(char *const *requestList, const char *path);
int isPathAllowed(void *session, const char *path);

}  // namespace scanbroker
