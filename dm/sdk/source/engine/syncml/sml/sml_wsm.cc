// Workspace manager (table of at most four workspaces with lock state and positions) and storage
// manager (named memory blocks) of the SyncML toolkit. See sml_wsm.h.
#include "dm/sdk/source/engine/syncml/sml/sml_wsm.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"

namespace {

// Null until TG_createDataStructs has hung the state on the anchor, and null again after
// TG_wsmTerminate, so each caller has to handle null.
WsmGlobals *globals() {
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    return anchor == nullptr ? nullptr : anchor->wsmGlobals;
}

// 0 stands for "no limit" and is also the answer without an anchor or options; TG_wsmCreate then
// skips its budget check.
uint32_t workspaceLimit() {
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    return (anchor == nullptr || anchor->options == nullptr) ? 0
                                                             : anchor->options->maxWorkspaceMemory;
}

// Table index of the entry with the handle: the cached index first, then the table in order.
int16_t lookupHandle(WsmGlobals *g, int16_t handle) {
    // The cached index is only a hint: the entry's handle is compared again, so an index left over
    // from a closed workspace does no harm. Handle -1 is excluded because it would otherwise match
    // the first free entry.
    if (g == nullptr) return -1;
    if (g->cachedIndex >= 0 && g->cachedIndex < WSM_MAX_WORKSPACES &&
        g->table[g->cachedIndex].handle == handle && handle != -1) {
        return g->cachedIndex;
    }
    for (int16_t i = 0; i < WSM_MAX_WORKSPACES; ++i) {
        if (g->table[i].handle == handle && handle != -1) {
            g->cachedIndex = i;
            return i;
        }
    }
    return -1;
}

// Answers with the handle, not the table index as lookupHandle does. It reads the cached index but
// leaves it unchanged. Free entries have a null name and are passed over.
int16_t lookupName(WsmGlobals *g, const char *name) {
    if (g == nullptr || name == nullptr) return -1;
    if (g->cachedIndex >= 0 && g->cachedIndex < WSM_MAX_WORKSPACES) {
        const WsmBuffer &cached = g->table[g->cachedIndex];
        if (cached.name != nullptr && TG_smlLibStrcmp(cached.name, name) == 0) return cached.handle;
    }
    for (int16_t i = 0; i < WSM_MAX_WORKSPACES; ++i) {
        const WsmBuffer &entry = g->table[i];
        if (entry.name != nullptr && TG_smlLibStrcmp(entry.name, name) == 0) return entry.handle;
    }
    return -1;
}

// The index also decides the handle of a new block: TG_smCreate uses this index plus one. The
// answer changes only when an entry's handle is set or cleared.
int16_t firstFreeEntry(WsmGlobals *g) {
    if (g == nullptr) return -1;
    for (int16_t i = 0; i < WSM_MAX_WORKSPACES; ++i) {
        if (g->table[i].handle == -1) return i;
    }
    return -1;
}

// The entry for a fresh block handle: the entry that has the handle already, else the first
// free one, which takes it. Fields are reset as for a new workspace. -1 when none is free.
int16_t takeEntry(WsmGlobals *g, int16_t handle) {
    // After TG_smCreate both paths agree on the slot. With only index 0 taken, the new block got
    // handle 2; no entry has it yet, the first free index is 1, and table[1] takes handle 2. When
    // an existing block is reused, the first look-up finds its entry and the old name is released
    // below.
    int16_t index = lookupHandle(g, handle);
    if (index < 0) {
        index = firstFreeEntry(g);
        if (index < 0) return -1;
        g->table[index].handle = handle;
    }
    WsmBuffer &entry = g->table[index];
    TG_smlLibFree(entry.name);
    entry.name = nullptr;
    entry.writePos = nullptr;
    entry.readPos = nullptr;
    entry.size = 0;
    entry.used = 0;
    entry.start = 0;
    entry.flags = WSM_FLAG_VALID;
    return index;
}

// The closed flag value 0xFE has bit 0 clear, so the WSM_FLAG_VALID test fails on a freed entry.
// Handle -1 is what makes the slot available to firstFreeEntry again.
void freeEntry(WsmBuffer &entry) {
    entry.handle = -1;
    entry.writePos = nullptr;
    entry.readPos = nullptr;
    entry.size = 0;
    entry.used = 0;
    entry.start = 0;
    entry.flags = WSM_FLAG_CLOSED;
    TG_smlLibFree(entry.name);
    entry.name = nullptr;
}

// Closed blocks are found too, because they keep their name until TG_smDestroy. The names compared
// are not null, since TG_smCreate refuses a null name and a failed copy.
SmBlock *blockByName(const char *name) {
    WsmGlobals *g = globals();
    if (g == nullptr || name == nullptr) return nullptr;
    for (SmBlock *b = g->blocks; b != nullptr; b = b->next) {
        if (TG_smlLibStrcmp(b->name, name) == 0) return b;
    }
    return nullptr;
}

// Every closed block has handle 0, so a search for 0 may return any of them. The storage calls
// therefore refuse handle 0 themselves.
SmBlock *blockByHandle(int16_t handle) {
    WsmGlobals *g = globals();
    if (g == nullptr) return nullptr;
    for (SmBlock *b = g->blocks; b != nullptr; b = b->next) {
        if (b->handle == handle) return b;
    }
    return nullptr;
}

// Common checks of the calls that need an open entry: 0x10 without entry, 0x22 not valid.
uint16_t openEntry(int16_t handle, WsmBuffer **entry) {
    WsmGlobals *g = globals();
    int16_t index = lookupHandle(g, handle);
    if (index < 0) return QXA_ERR_FAILURE;
    WsmBuffer &e = g->table[index];
    if ((e.flags & WSM_FLAG_VALID) == 0 || e.flags == WSM_FLAG_CLOSED) return SML_ERR_WS_NOT_VALID;
    *entry = &e;
    return QXA_ERR_OK;
}

}  // namespace

extern "C" {

// ---- Workspace manager -----------------------------------------------------------------------

WsmGlobals *TG_createDataStructs(void) {
    // Repeated calls return the same globals. The zero fill leaves the block list empty and
    // `initialised` at 0, but it also leaves the table handles at 0, which does not mean free;
    // TG_wsmInit has to set them to -1.
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    if (anchor == nullptr) return nullptr;
    if (anchor->wsmGlobals == nullptr) {
        WsmGlobals *g = static_cast<WsmGlobals *>(TG_smlLibMalloc(sizeof(WsmGlobals)));
        if (g == nullptr) return nullptr;
        TG_smlLibMemset(g, 0, sizeof(WsmGlobals));
        anchor->wsmGlobals = g;
    }
    return anchor->wsmGlobals;
}

// Runs once per set of globals: a second call gets QXA_ERR_BUSY until TG_wsmTerminate has released
// them. A non-zero limit is stored in the toolkit options, where workspaceLimit reads it; null or
// 0 keeps the value already there.
uint16_t TG_wsmInit(const uint32_t *limit) {
    WsmGlobals *g = TG_createDataStructs();
    if (g == nullptr) return QXA_ERR_NO_MEMORY;
    if (g->initialised) return QXA_ERR_BUSY;
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    if (limit != nullptr && *limit != 0 && anchor->options != nullptr) {
        anchor->options->maxWorkspaceMemory = *limit;
    }
    for (WsmBuffer &entry : g->table) entry.handle = -1;
    g->cachedIndex = 0;
    g->initialised = 1;
    return QXA_ERR_OK;
}

uint16_t TG_wsmCreate(const char *name, uint32_t size, int16_t *handle) {
    *handle = 0;
    WsmGlobals *g = globals();
    if (g == nullptr || !g->initialised) return QXA_ERR_BUSY;
    // Checked before storage is touched, so a full table leaves no block behind. It applies to a
    // reused name as well.
    if (firstFreeEntry(g) < 0) return SML_ERR_NO_FREE_WORKSPACE;

    const uint32_t limit = workspaceLimit();
    if (limit != 0) {
        // Summed in 64 bits so that large sizes cannot wrap below the limit. With a limit of 10000
        // and an open workspace of 6000, a request for 5000 totals 11000 and is refused, while
        // 4000 just fits.
        uint64_t total = size;
        for (const WsmBuffer &entry : g->table) {
            if (entry.handle != -1) total += entry.size;
        }
        if (total > limit) return QXA_ERR_NO_MEMORY;
    }

    uint16_t result = TG_smCreate(name, size, handle);
    if (result == QXA_ERR_BUSY) {
        // A block of that name exists: reuse it at the new size.
        if (TG_smOpen(name, handle) != QXA_ERR_OK || TG_smSetSize(*handle, size) != QXA_ERR_OK) {
            return QXA_ERR_NO_MEMORY;
        }
    } else if (result != QXA_ERR_OK) {
        return result;
    }

    int16_t index = takeEntry(g, *handle);
    if (index < 0) return SML_ERR_NO_FREE_WORKSPACE;
    WsmBuffer &entry = g->table[index];
    entry.size = size;
    entry.name = TG_smlLibStrdup(name);
    if (entry.name == nullptr) {
        // Undo in this order: the close releases the memory and the handle, the destroy then
        // removes the block by the caller's name, and the entry is freed last.
        TG_smClose(*handle);
        TG_smDestroy(name);
        freeEntry(entry);
        return QXA_ERR_NO_MEMORY;
    }
    return QXA_ERR_OK;
}

// Attaches a table entry to a block that storage already knows by name. takeEntry resets the
// counts, so the workspace starts with no used bytes whatever the block contains.
uint16_t TG_wsmOpen(const char *name, int16_t *handle) {
    WsmGlobals *g = globals();
    if (g == nullptr) return QXA_ERR_BUSY;
    uint16_t result = TG_smOpen(name, handle);
    if (result != QXA_ERR_OK) return result;
    int16_t index = takeEntry(g, *handle);
    if (index < 0) return SML_ERR_NO_FREE_WORKSPACE;
    WsmBuffer &entry = g->table[index];
    // The size has to be read after takeEntry, which has just set it to 0.
    TG_smGetSize(*handle, &entry.size);
    entry.name = TG_smlLibStrdup(name);
    if (entry.name == nullptr) return QXA_ERR_NO_MEMORY;
    return QXA_ERR_OK;
}

uint16_t TG_wsmClose(int16_t handle) {
    WsmGlobals *g = globals();
    int16_t index = lookupHandle(g, handle);
    if (index < 0 || (g->table[index].flags & WSM_FLAG_VALID) == 0 ||
        g->table[index].flags == WSM_FLAG_CLOSED) {
        return SML_ERR_WS_NOT_VALID;
    }
    // Storage goes first, so the entry survives if the close fails. The memory is released even
    // while locked, which ends the life of positions handed out by TG_wsmLockH. The block itself
    // stays listed under its name until TG_smDestroy.
    uint16_t result = TG_smClose(handle);
    if (result != QXA_ERR_OK) return result;
    freeEntry(g->table[index]);
    return QXA_ERR_OK;
}

uint16_t TG_wsmDestroy(const char *name) {
    // An unknown name gives handle -1, which TG_wsmClose reports as SML_ERR_WS_NOT_VALID. The
    // close also clears the block's lock, which TG_smDestroy would otherwise refuse. `name` must
    // not be the entry's own string, because the close frees that before the last call uses it.
    int16_t handle = lookupName(globals(), name);
    uint16_t result = TG_wsmClose(handle);
    if (result != QXA_ERR_OK) return result;
    return TG_smDestroy(name);
}

uint16_t TG_wsmTerminate(void) {
    SmlAnchor *anchor = TG_mgrGetSyncMLAnchor();
    WsmGlobals *g = globals();
    // Nothing to release counts as success, so calling this twice is fine.
    if (g == nullptr) return QXA_ERR_OK;
    for (WsmBuffer &entry : g->table) {
        if (entry.handle == -1 || entry.name == nullptr) continue;
        // The name is released by the close inside the destroy: destroy from a copy.
        char *name = TG_smlLibStrdup(entry.name);
        if (name == nullptr) continue;
        uint16_t result = TG_wsmDestroy(name);
        TG_smlLibFree(name);
        if (result == QXA_ERR_BUSY) return QXA_ERR_BUSY;
    }
    // Blocks left behind (closed but never destroyed) go with the globals.
    SmBlock *block = g->blocks;
    while (block != nullptr) {
        SmBlock *next = block->next;
        TG_smlLibFree(block->memory);
        TG_smlLibFree(block->name);
        TG_smlLibFree(block);
        block = next;
    }
    // Covers entries the loop above passed over because their name could not be copied.
    for (WsmBuffer &entry : g->table) TG_smlLibFree(entry.name);
    TG_smlLibFree(g);
    // Lets a later TG_createDataStructs build fresh globals instead of returning the freed ones.
    anchor->wsmGlobals = nullptr;
    return QXA_ERR_OK;
}

uint16_t TG_wsmLockH(int16_t handle, uint32_t mode, uint8_t **position) {
    WsmBuffer *entry = nullptr;
    uint16_t result = openEntry(handle, &entry);
    if (result != QXA_ERR_OK) return result;
    if (entry->flags & WSM_FLAG_LOCKED) return QXA_ERR_BUSY;
    uint8_t *memory = nullptr;
    if (TG_smLock(handle, &memory) != QXA_ERR_OK) return QXA_ERR_FAILURE;
    // Example: size 100, start 30, used 50. The 50 bytes move to offset 0 and the room behind them
    // grows from 20 to 50. The ranges can overlap, hence memmove. A read lock leaves the data
    // where it is.
    if (mode == WSM_LOCK_WRITE && entry->start != 0) {
        // A writer gets all the free room after the data: the unread rest moves to the front now,
        // once, rather than at every consumption.
        TG_smlLibMemmove(memory, memory + entry->start, entry->used);
        entry->start = 0;
    }
    // Positions are rebuilt from `start` and `used` at each lock, since those two are what
    // survives an unlock.
    entry->readPos = memory + entry->start;
    entry->writePos = entry->readPos + entry->used;
    entry->flags |= WSM_FLAG_LOCKED;
    switch (mode) {
        case WSM_LOCK_READ:
            *position = entry->readPos;
            return QXA_ERR_OK;
        case WSM_LOCK_WRITE:
            *position = entry->writePos;
            return QXA_ERR_OK;
        default:
            return QXA_ERR_FAILURE;  // the entry stays locked
    }
}

uint16_t TG_wsmUnlockH(int16_t handle) {
    WsmBuffer *entry = nullptr;
    uint16_t result = openEntry(handle, &entry);
    if (result != QXA_ERR_OK) return result;
    if ((entry->flags & WSM_FLAG_LOCKED) == 0) return QXA_ERR_BUSY;
    if (TG_smUnlock(handle) != QXA_ERR_OK) return QXA_ERR_FAILURE;
    // The counts stay, so the next lock resumes at the same unread byte.
    entry->readPos = nullptr;
    entry->writePos = nullptr;
    entry->flags &= static_cast<uint8_t>(~WSM_FLAG_LOCKED);
    return QXA_ERR_OK;
}

uint16_t TG_wsmProcessedBytes(int16_t handle, uint32_t n) {
    WsmBuffer *entry = nullptr;
    uint16_t result = openEntry(handle, &entry);
    if (result != QXA_ERR_OK) return result;
    if ((entry->flags & WSM_FLAG_LOCKED) == 0) return QXA_ERR_BUSY;
    // Also keeps the unsigned subtraction below from wrapping.
    if (n > entry->used) return SML_ERR_BAD_SIZE;
    // The consumed bytes are passed over, not moved out: a decoder consumes one element at a
    // time, and moving the rest each time would cost the message's length per element.
    entry->used -= n;
    // `start` plus `used` stays constant here, so writePos need not move. From start 30 and used
    // 50, consuming 20 gives start 50 and used 30, with the write position still at offset 80.
    entry->start += n;
    entry->readPos += n;
    if (entry->used == 0) {
        entry->readPos -= entry->start;  // empty: the next data starts at the first byte again
        entry->writePos = entry->readPos;
        entry->start = 0;
    }
    return QXA_ERR_OK;
}

// Adds n to the used count rather than setting it: a writer fills bytes at the write position and
// then reports how many. With size 100, start 30 and used 50, at most 20 are accepted.
uint16_t TG_wsmSetUsedSize(int16_t handle, uint32_t n) {
    WsmBuffer *entry = nullptr;
    uint16_t result = openEntry(handle, &entry);
    if (result != QXA_ERR_OK) return result;
    if ((entry->flags & WSM_FLAG_LOCKED) == 0) return QXA_ERR_BUSY;
    // The room after the data; under a write lock the data starts at the first byte, so this is
    // the free size.
    if (n > entry->size - entry->used - entry->start) return SML_ERR_BAD_SIZE;
    entry->used += n;
    entry->writePos += n;
    return QXA_ERR_OK;
}

// Counts consumed bytes in front of the data as free. With size 100, start 30 and used 50 the
// answer is 50, which is available as one piece only after a write lock has moved the data. No
// lock is needed to ask.
uint16_t TG_wsmGetFreeSize(int16_t handle, uint32_t *n) {
    WsmBuffer *entry = nullptr;
    uint16_t result = openEntry(handle, &entry);
    if (result != QXA_ERR_OK) return result;
    *n = entry->size - entry->used;
    return QXA_ERR_OK;
}

// Counts unread bytes only; what TG_wsmProcessedBytes has passed over is no longer included.
uint16_t TG_wsmGetUsedSize(int16_t handle, uint32_t *n) {
    WsmBuffer *entry = nullptr;
    uint16_t result = openEntry(handle, &entry);
    if (result != QXA_ERR_OK) return result;
    *n = entry->used;
    return QXA_ERR_OK;
}

// Discards the data but keeps the lock state, so a writer can go on writing from the first byte
// under the same lock.
uint16_t TG_wsmReset(int16_t handle) {
    WsmGlobals *g = globals();
    int16_t index = lookupHandle(g, handle);
    if (index < 0) return QXA_ERR_FAILURE;
    WsmBuffer &entry = g->table[index];
    // Positions exist only while the workspace is locked; unlocked, only the count is cleared.
    if (entry.writePos != nullptr) {
        // The write position lies `start` plus `used` bytes into the block, so this returns to its
        // first byte: offset 80 less 50 and 30 is 0.
        entry.writePos -= entry.used + entry.start;
        entry.readPos = entry.writePos;
    }
    entry.used = 0;
    entry.start = 0;
    return QXA_ERR_OK;
}

// ---- Storage manager -------------------------------------------------------------------------

uint16_t TG_smCreate(const char *name, uint32_t size, int16_t *handle) {
    if (size == 0) return SML_ERR_BAD_SIZE;
    // A closed block still occupies its name until it is destroyed. TG_wsmCreate takes this
    // QXA_ERR_BUSY as the sign to reuse the block.
    if (blockByName(name) != nullptr) return QXA_ERR_BUSY;
    WsmGlobals *g = globals();
    int16_t freeIndex = firstFreeEntry(g);
    if (freeIndex < 0 || name == nullptr) return QXA_ERR_NO_MEMORY;

    SmBlock *block = static_cast<SmBlock *>(TG_smlLibMalloc(sizeof(SmBlock)));
    if (block == nullptr) return QXA_ERR_NO_MEMORY;
    TG_smlLibMemset(block, 0, sizeof(SmBlock));
    block->name = TG_smlLibStrdup(name);
    block->memory = static_cast<uint8_t *>(TG_smlLibMalloc(size));
    if (block->name == nullptr || block->memory == nullptr) {
        TG_smlLibFree(block->name);
        TG_smlLibFree(block->memory);
        TG_smlLibFree(block);
        return QXA_ERR_NO_MEMORY;
    }
    // Index 0 gives handle 1, which leaves 0 free to mark closed blocks. The table entry is not
    // claimed here; takeEntry does that, and until then firstFreeEntry would return the same index
    // again.
    block->handle = static_cast<int16_t>(freeIndex + 1);
    block->size = size;

    // Walking a pointer to the link, rather than to the block, makes the empty list an ordinary
    // case and keeps creation order.
    SmBlock **tail = &g->blocks;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = block;
    *handle = block->handle;
    return QXA_ERR_OK;
}

// Only resolves the name to a handle; no open count is kept, so a single TG_smClose closes the
// block for everyone.
uint16_t TG_smOpen(const char *name, int16_t *handle) {
    SmBlock *block = blockByName(name);
    if (block == nullptr) return QXA_ERR_TOOLKIT;
    *handle = block->handle;
    return QXA_ERR_OK;
}

uint16_t TG_smClose(int16_t handle) {
    SmBlock *block = blockByHandle(handle);
    if (block == nullptr || handle == 0) return QXA_ERR_BUSY;
    TG_smlLibFree(block->memory);
    block->memory = nullptr;
    // From here on the block can be reached only by name, which TG_smDestroy needs to unlink it.
    block->handle = 0;
    block->locked = 0;
    block->size = 0;
    return QXA_ERR_OK;
}

uint16_t TG_smDestroy(const char *name) {
    WsmGlobals *g = globals();
    SmBlock *block = blockByName(name);
    if (block == nullptr) return QXA_ERR_TOOLKIT;
    if (block->locked) return QXA_ERR_BUSY;
    // blockByName found the block in this same list, so `g` is not null and the walk is sure to
    // reach it.
    SmBlock **link = &g->blocks;
    while (*link != block) link = &(*link)->next;
    *link = block->next;
    TG_smlLibFree(block->memory);
    TG_smlLibFree(block->name);
    TG_smlLibFree(block);
    return QXA_ERR_OK;
}

// The lock is a single flag, not a count: a second lock fails until TG_smUnlock. While it is set,
// TG_smSetSize and TG_smDestroy refuse, so the address stays usable unless the block is closed.
uint16_t TG_smLock(int16_t handle, uint8_t **memory) {
    SmBlock *block = blockByHandle(handle);
    if (block == nullptr || handle == 0) return QXA_ERR_TOOLKIT;
    if (block->locked) return QXA_ERR_BUSY;
    *memory = block->memory;
    block->locked = 1;
    return QXA_ERR_OK;
}

uint16_t TG_smUnlock(int16_t handle) {
    SmBlock *block = blockByHandle(handle);
    if (block == nullptr || handle == 0) return QXA_ERR_TOOLKIT;
    if (!block->locked) return QXA_ERR_BUSY;
    block->locked = 0;
    return QXA_ERR_OK;
}

// The old contents are not carried over. All refusals come before the old memory is freed, so a
// locked block or a size of 0 leaves the block as it was.
uint16_t TG_smSetSize(int16_t handle, uint32_t size) {
    SmBlock *block = blockByHandle(handle);
    if (block == nullptr || handle == 0) return QXA_ERR_TOOLKIT;
    if (block->locked) return QXA_ERR_BUSY;
    if (size == 0) return SML_ERR_BAD_SIZE;
    TG_smlLibFree(block->memory);
    block->memory = static_cast<uint8_t *>(TG_smlLibMalloc(size));
    if (block->memory == nullptr) return QXA_ERR_NO_MEMORY;
    block->size = size;
    return QXA_ERR_OK;
}

uint16_t TG_smGetSize(int16_t handle, uint32_t *size) {
    SmBlock *block = blockByHandle(handle);
    if (block == nullptr || handle == 0) return QXA_ERR_TOOLKIT;
    *size = block->size;
    return QXA_ERR_OK;
}

}  // extern "C"
