/*
 * The connection-URL observer of the lock-and-wipe client's engine: one application function that
 * sees, and may rewrite or refuse, the URL of every HTTP connection the engine opens, for DM
 * sessions and downloads alike.
 *
 * The observer is stored in both HTTP parameter blocks (engine/core/qxa_comm.h) and copied into
 * each HTTP context when the context is made (QXA_HTTP_init), so a registration reaches the
 * connections of contexts made after it. The engine calls it on the engine thread inside
 * QXA_HTTP_open with its context and the address of the connection URL (scheme, host and optional
 * port; the path stays the request's). To redirect the connection the observer puts a heap text of
 * QXA_PL_malloc at that address, which the engine then owns and frees; what becomes of the text it
 * replaced is the observer's business. A non-zero result ends the open with that result before any
 * connection is made.
 *
 * Registration takes the engine's core mutex and may come from any thread.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores function and context in the block (a QXA_CommParams) under the core mutex: 0, or 0x6500
 * for a null block. A null function unregisters. */
uint16_t QXA_Comm_registerConnUrlObserver(QXA_ConnUrlObserverCB function, void *context,
                                          void *params);
/* Registers on the DM block, then, when that succeeded, on the download block; the first failure
 * is returned (0x6500 without a block). */
uint16_t QXA_registerConnUrlObserver(QXA_ConnUrlObserverCB function, void *context);
/* QXA_registerConnUrlObserver(null, null). */
uint16_t QXA_unregisterConnUrlObserver(void);

#ifdef __cplusplus
}
#endif
