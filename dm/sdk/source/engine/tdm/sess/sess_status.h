/*
 * SyncML status codes of the engine results the management tree reports to its replace
 * callbacks and notifies. The session engine's status layer builds on the same table.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 200 for 0; 418, 404, 405, 406, 403, 425 and 500 for the tree's results; s for 0x3000 + s; 500
 * for a result the table does not name. */
uint16_t SESS_errorCodeToSyncML(uint16_t result);

#ifdef __cplusplus
}
#endif
