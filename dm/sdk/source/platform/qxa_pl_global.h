/*
 * The engine's one platform global: the component-context array.
 *
 * Engine components keep their state in blocks found through one process-wide array of slots
 * indexed by component id (pkg/util/context.h). The array hangs on this global, which is also what
 * makes the engine a singleton: the engine's create operation refuses to run while an array is
 * registered. Set and reset happen only during engine creation and destruction.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The array type is the utilities' (pkg/util/dynarray.h); this layer only keeps the pointer. */
struct QXA_UTL_DynArray;

/* Registers the array; false (the registered one stays) when one is registered already. */
bool QXA_Client_PL_Global_set(struct QXA_UTL_DynArray *array);
/* The registered array, or null. */
struct QXA_UTL_DynArray *QXA_Client_PL_Global_get(void);
/* Forgets the registered array; the caller destroys it. */
void QXA_Client_PL_Global_reset(void);

#ifdef __cplusplus
}
#endif
