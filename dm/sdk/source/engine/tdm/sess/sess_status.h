/*
 * The one table that turns an engine result into the SyncML status code of an item. Every command
 * handler of the session engine, the Get answers and the management tree (for its replace
 * callbacks and notifications) report statuses through it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SESS_Item;

/* Sets the item's status code from an engine result: 200 for 0 and 0x610C; 500, 418, 404, 405,
 * 406, 403, 425, 413 and 210 for the results the table names; for 0x3000..0x3FFF the result
 * minus 0x3000, with the item's synchronous-Exec flag set. A result the table does not name is
 * logged and gives 500. */
void SESS_mapErrorCodeToSyncML(uint16_t result, struct SESS_Item *item);

/* The status code the same table gives for a result. */
uint16_t SESS_errorCodeToSyncML(uint16_t result);

#ifdef __cplusplus
}
#endif
