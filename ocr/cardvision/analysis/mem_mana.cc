// Arena memory: layout, allocation, freeing with neighbour merges, resizing, row arrays, the
// optional compaction and locking, and the checks and statistics of the diagnostics.
//
// The arena is one heap block. Headers (MemNode) lie in address order from the start node at the
// low end to the end node at the high end; a block in use spans its header and its rounded
// request, a free node its header and its free size. A table of 256 hint slots remembers recent
// free nodes so that most requests are served without walking the list.
#include "ocr/cardvision/analysis/mem_mana.h"

#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define CD_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CD_ARENA_ASAN 1
#endif
#endif

#ifdef CD_ARENA_ASAN
#include <sanitizer/asan_interface.h>
// The arena reads and writes its own poisoned headers.
#define CD_ARENA_OWN __attribute__((no_sanitize("address")))
#else
#define CD_ARENA_OWN
#endif

extern "C" {

// The address malloc returned and the one free needs; MEM_SP is rounded up past it and differs.
// Null means that no arena is running.
unsigned char *MemMana_Ptr = nullptr;
int MEMALLOC_SIZE = 16777216;
// Size of an arena that arenaBlock starts by itself; 0 stands for kDefaultAutoArena. arenaBlock
// raises it for a large request, and the raised size then holds for later arenas.
int Set_MemSize = 0;
unsigned char *MEM_SP = nullptr;
unsigned char *MEM_EP = nullptr;
MemNode *memp_sp = nullptr;
MemNode *memp_ep = nullptr;
int NODEsize = static_cast<int>(sizeof(MemNode));
// Hints only: a free node missing here is still found by the list walk, so an emptied slot costs
// time, not memory. A slot must not outlive its node, because its freeSize is read without a
// check.
MemNode *space[256];
// Sum of the spans in use, headers not counted. arenaBlock takes 0 to mean that nothing is handed
// out and may then replace the whole arena, so allocation and freeing must keep it exact.
long useMsize = 0;
int MemID = 0;
int MemSpID = 0;
int nodenum = 0;
int maxnode = 0;
unsigned char *memp_maxp = nullptr;
int LockingMem = 0;
MemNode *Lock_SP = nullptr;
MemNode *Lock_Before = nullptr;
unsigned char *backMEM_SP = nullptr;
int MemID_vfy = 0;
int tmpID[4096];
int tmpNUM = 0;
int mAray = 0;
char tmpbuf[256];
long UnUsedMemory = 0;
long MaxUnUsedMemory = 0;
long MaxUsedMemory1 = 0;
int FATNODE = 0;
int FATNODE_NUM = 4096;

}  // extern "C"

namespace {

constexpr long long kDefaultAutoArena = 67108864;  // 64 MiB
constexpr long long kMaxAutoArena = 268435456;     // 256 MiB
constexpr int kAlign = 8;
constexpr int kSlots = 256;
constexpr int kEmptyRequest = 24;  // the span of a request of 0 or less

unsigned long g_generation = 0;
unsigned long g_refusals = 0;  // arena requests that got null

constexpr size_t kHeader = sizeof(MemNode);
static_assert(kHeader % kAlign == 0, "headers keep the blocks behind them aligned");

// Changes the sanitizer's marking, not the bytes, so a header left in freed space can still be
// read by the CD_ARENA_OWN functions. Does nothing without the sanitizer.
void poison(const void *p, size_t n) {
#ifdef CD_ARENA_ASAN
    if (n) ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void unpoison(const void *p, size_t n) {
#ifdef CD_ARENA_ASAN
    if (n) ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

unsigned char *bytesOf(MemNode *n) { return reinterpret_cast<unsigned char *>(n); }

// The rounded request for a block in use, the same as freeSize for a free node. The end node has
// no next and must not be passed.
CD_ARENA_OWN long long spanOf(MemNode *n) { return bytesOf(n->next) - n->data; }

// The header that vouches for p, or null when p is no block pointer of the running arena. Nothing
// outside the arena is read.
CD_ARENA_OWN MemNode *headerOf(const void *p) {
    if (!MemMana_Ptr || !p || !MEM_SP || !MEM_EP) return nullptr;
    auto *q = static_cast<const unsigned char *>(p);
    // MEM_EP itself passes, being the data address of the end node; callers that need a real block
    // test next as well.
    if (q < MEM_SP + kHeader || q > MEM_EP) return nullptr;
    if ((reinterpret_cast<uintptr_t>(q) % kAlign) != 0) return nullptr;
    auto *n = reinterpret_cast<MemNode *>(const_cast<unsigned char *>(q) - kHeader);
    // Merging and compaction clear data in the headers they absorb, so a stale pointer to such a
    // block fails here.
    if (n->data != q) return nullptr;
    return n;
}

// A block handed out and not yet freed.
CD_ARENA_OWN MemNode *liveHeaderOf(const void *p) {
    MemNode *n = headerOf(p);
    if (!n || !n->next || n->freeSize != 0) return nullptr;
    return n;
}

void clearSlots() {
    for (auto &s : space) s = nullptr;
}

// Must run before a merge rewrites the list: afterwards an absorbed header is plain free space,
// and allocRounded or chooseSlot would read its freeSize as if it were still a node.
void dropSlotsOf(const MemNode *a, const MemNode *b = nullptr, const MemNode *c = nullptr) {
    for (auto &s : space) {
        if (s && (s == a || s == b || s == c)) s = nullptr;
    }
}

// Turns the span into one free start node followed by the end node and forgets the blocks that lay
// there. sp and ep must be multiples of kAlign. Ids restart: 1 is the untouched start node, 2 the
// first block handed out.
CD_ARENA_OWN void layOut(unsigned char *sp, unsigned char *ep) {
    MEM_SP = sp;
    MEM_EP = ep;
    memp_sp = reinterpret_cast<MemNode *>(sp);
    memp_ep = reinterpret_cast<MemNode *>(ep - kHeader);
    memp_sp->data = sp + kHeader;
    memp_sp->next = memp_ep;
    memp_sp->prev = nullptr;
    memp_sp->retptr = nullptr;
    memp_sp->freeSize = static_cast<int32_t>(bytesOf(memp_ep) - memp_sp->data);
    memp_sp->id = 1;
    memp_ep->data = ep;
    memp_ep->next = nullptr;
    memp_ep->prev = memp_sp;
    memp_ep->freeSize = 0;
    memp_ep->retptr = nullptr;
    memp_ep->id = 0;
    memp_maxp = memp_sp->data;
    nodenum = maxnode = 2;
    MemSpID = MemID = 2;
    clearSlots();
    useMsize = 0;
    FATNODE = 0;
    tmpNUM = 0;
    poison(sp, static_cast<size_t>(ep - sp));
    ++g_generation;
}

// Lays an arena over [base, end); false when the span cannot hold the two nodes and one block.
bool memllocStart(unsigned char *base, unsigned char *end) {
    auto b = reinterpret_cast<uintptr_t>(base);
    auto e = reinterpret_cast<uintptr_t>(end);
    // Skips 8 bytes and rounds up, so the arena starts 8 to 15 bytes into the block: base 1000
    // gives 1008, base 1001 gives 1016. The end is rounded down.
    uintptr_t sp = (b + kAlign + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1);
    uintptr_t ep = e & ~static_cast<uintptr_t>(kAlign - 1);
    // ep <= sp has to be tested first, since the unsigned difference would wrap. The INT_MAX limit
    // keeps sizes within the 32 bits of freeSize.
    if (ep <= sp || ep - sp < 2 * kHeader + kAlign || ep - sp > static_cast<uintptr_t>(INT_MAX)) {
        return false;
    }
    layOut(reinterpret_cast<unsigned char *>(sp), reinterpret_cast<unsigned char *>(ep));
    return true;
}

// Without an arena it does nothing, so repeated calls are harmless and leave the generation as it
// is.
void releaseBlock() {
    if (!MemMana_Ptr) return;
    // The whole heap block is handed back unpoisoned; the heap poisons it again itself.
    if (MEM_SP && MEM_EP) unpoison(MEM_SP, static_cast<size_t>(MEM_EP - MEM_SP));
    std::free(MemMana_Ptr);
    MemMana_Ptr = nullptr;
    MEM_SP = MEM_EP = nullptr;
    memp_sp = memp_ep = nullptr;
    clearSlots();
    useMsize = 0;
    ++g_generation;
}

bool startAutoArena(long long size) {
    auto *block = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    if (!block) return false;
    MemMana_Ptr = block;
    if (!memllocStart(block, block + size)) {
        std::free(block);
        MemMana_Ptr = nullptr;
        return false;
    }
    return true;
}

CD_ARENA_OWN bool between(const MemNode *n) { return n && n >= memp_sp && n <= memp_ep; }

// 1 when a previous link leaves the arena, 2 when a next link does, 3 when a neighbour does not
// point back; 0 when the node's links hold.
CD_ARENA_OWN int linkCode(MemNode *n) {
    if (n->prev && !between(n->prev)) return 1;
    if (n->next && !between(n->next)) return 2;
    if ((n->next && n->next->prev != n) || (n->prev && n->prev->next != n)) return 3;
    return 0;
}

// False for the start and end nodes too, as each lacks a neighbour on one side.
CD_ARENA_OWN bool linksHold(MemNode *n) {
    MemNode *p = n->prev;
    MemNode *x = n->next;
    return between(p) && between(x) && p->next == n && x->prev == n;
}

// Holds up to 4096 ids while MemID_vfy is set; further ones are dropped silently.
void recordId(int id) {
    if (MemID_vfy && tmpNUM < 4096) tmpID[tmpNUM++] = id;
}

// Closes the gap so that the remaining ids keep their order; an id that was not recorded changes
// nothing.
void forgetId(int id) {
    if (!MemID_vfy) return;
    for (int i = 0; i < tmpNUM; ++i) {
        if (tmpID[i] == id) {
            std::memmove(&tmpID[i], &tmpID[i + 1],
                         sizeof(int) * static_cast<size_t>(tmpNUM - i - 1));
            --tmpNUM;
            return;
        }
    }
}

// Allocation of r bytes (already rounded) from the running arena.
CD_ARENA_OWN void *allocRounded(long long r) {
    if (!MemMana_Ptr || !memp_sp) return nullptr;
    if (r <= 0 || r > INT_MAX) return nullptr;
    if (check_disConMEM() != 0) return nullptr;
    // The free node must be strictly larger than block plus header, because each allocation splits
    // it and the remainder needs a positive freeSize; 0 would mark it as in use. A node of exactly
    // r + kHeader bytes is passed over.
    long long need = r + kHeader;
    MemNode *found = nullptr;
    for (auto &s : space) {
        if (s && s->freeSize > need) {
            found = s;
            s = nullptr;
            break;
        }
    }
    // No slot holds a fitting node at this point, so a node found by the walk needs no removal
    // from the table. The walk goes down from the high end and takes the first fit, not the best
    // one.
    if (!found) {
        for (MemNode *n = memp_ep->prev; n; n = n->prev) {
            if (n->freeSize > need) {
                found = n;
                break;
            }
        }
    }
    if (!found) {
        // Refreshes MaxUnUsedMemory, which the message reports.
        check_MemorySize();
        std::snprintf(tmpbuf, sizeof tmpbuf, "   ---- Memory Over!!  ----size=%d,\tM=%d,UM=%d \n ",
                      static_cast<int>(r), static_cast<int>(useMsize),
                      static_cast<int>(MaxUnUsedMemory));
        UPrintf(tmpbuf);
        return nullptr;
    }
    if (found != memp_sp && !linksHold(found) && LockingMem) return nullptr;

    // The new header goes right behind the r bytes and takes over the rest. With r = 24 and 1000
    // free bytes, the remainder has 1000 - 24 - kHeader bytes.
    auto *fresh = reinterpret_cast<MemNode *>(found->data + r);
    fresh->next = found->next;
    fresh->prev = found;
    // found->next is still the old neighbour here, so its back link has to be set before
    // found->next changes.
    found->next->prev = fresh;
    found->next = fresh;
    fresh->data = bytesOf(fresh) + kHeader;
    fresh->freeSize = static_cast<int32_t>(bytesOf(fresh->next) - fresh->data);
    fresh->retptr = nullptr;
    fresh->id = 0;
    ++nodenum;
    if (nodenum > maxnode) maxnode = nodenum;

    // From here on freeSize 0 marks the block as handed out; its size is the distance to the next
    // header.
    found->freeSize = 0;
    found->id = MemID++;
    found->retptr = nullptr;
    unsigned char *last = memp_ep->prev->data;
    if (last > memp_maxp) memp_maxp = last;
    recordId(found->id);
    useMsize += r;
    return found->data;
}

// The 64-bit arithmetic lets a request near INT_MAX round up without wrapping, after which
// allocRounded refuses it. 10 becomes 16 + 8 = 24, and 8 becomes 8 + 8 = 16.
long long roundRequest(long long n) {
    if (n <= 0) return kEmptyRequest;
    return (n + kAlign - 1) / kAlign * kAlign + kAlign;
}

// Allocation as Mallok sees it: the usable part is unpoisoned, the rounding slack stays poisoned.
void *memlloc(int n) {
    long long r = roundRequest(n);
    void *p = allocRounded(r);
    // A request of 10 opens 10 of its 24 bytes; a request of 0 or less opens all 24.
    if (p) unpoison(p, static_cast<size_t>(n > 0 ? n : r));
    assert(cdArenaConsistent());
    return p;
}

// Takes the first empty slot or, in a full table, the one with the smallest node, so that large
// free nodes stay remembered.
CD_ARENA_OWN int chooseSlot() {
    for (int i = 0; i < kSlots; ++i) {
        if (!space[i]) return i;
    }
    int best = 0;
    for (int i = 1; i < kSlots; ++i) {
        if (space[i]->freeSize < space[best]->freeSize) best = i;
    }
    return best;
}

// Stores the survivor unless the table is full of nodes at least as large. The scan then clears
// both entries of a repeated node; pree has dropped the survivor's old entry beforehand, so the
// new one does not trigger it.
CD_ARENA_OWN void remember(MemNode *survivor) {
    int slot = chooseSlot();
    if (!space[slot] || survivor->freeSize > space[slot]->freeSize) space[slot] = survivor;
    for (int i = 0; i < kSlots; ++i) {
        if (!space[i]) continue;
        for (int j = i + 1; j < kSlots; ++j) {
            if (space[j] == space[i]) {
                space[i] = space[j] = nullptr;
                break;
            }
        }
    }
}

// Frees a block by joining it with its free neighbours. survivor is the node that covers the
// joined space: the previous node when that one may take the block in, otherwise the block's own.
CD_ARENA_OWN int pree(void *p) {
    MemNode *n = headerOf(p);
    if (!n) return 0;
    // A node that is already free (a second free of the same pointer) is left alone.
    if (n->freeSize > 0) return 0;
    forgetId(n->id);
    n->id = 0;
    // Only the end node lacks a next; its data address gets through headerOf.
    if (!n->next) return 0;
    // Taken before the links change, since the span is measured up to the next header.
    useMsize -= spanOf(n);

    MemNode *prev = n->prev;
    MemNode *next = n->next;
    // Nothing is merged into the start node, so a free start node may stand directly before
    // another free node. Freeing the start node itself still takes in a free next.
    bool prevFree = prev && prev != memp_sp && prev->freeSize > 0;
    bool nextFree = next != memp_ep && next->freeSize > 0;
    MemNode *survivor = n;
    // The freed header vanishes into prev: a free prev of 40 bytes and a block of 24 become one
    // node of 40 + kHeader + 24 bytes. Clearing n->data makes a second free of the pointer fail in
    // headerOf.
    if (prevFree && !nextFree) {
        dropSlotsOf(prev, n);
        prev->next = next;
        next->prev = prev;
        prev->freeSize = static_cast<int32_t>(bytesOf(next) - prev->data);
        prev->retptr = nullptr;
        n->data = nullptr;
        n->id = 0;
        --nodenum;
        survivor = prev;
    } else if (prevFree && nextFree) {
        // Two headers vanish, so the node count drops by two. next is not the end node here, so
        // after is not null.
        dropSlotsOf(prev, n, next);
        MemNode *after = next->next;
        prev->next = after;
        after->prev = prev;
        prev->freeSize = static_cast<int32_t>(bytesOf(after) - prev->data);
        prev->retptr = nullptr;
        n->data = nullptr;
        next->data = nullptr;
        next->id = 0;
        nodenum -= 2;
        survivor = prev;
    } else if (!prevFree && !nextFree) {
        // Nothing to join: the span becomes the free size. It is at least 8 bytes, so the node
        // cannot pass for one in use.
        dropSlotsOf(n);
        n->freeSize = static_cast<int32_t>(bytesOf(next) - n->data);
        n->retptr = nullptr;
    } else {
        // n keeps its header and takes in next, so its pointer still passes headerOf; a second
        // free is caught by freeSize instead.
        dropSlotsOf(next, n);
        MemNode *after = next->next;
        n->next = after;
        after->prev = n;
        n->freeSize = static_cast<int32_t>(bytesOf(after) - n->data);
        n->retptr = nullptr;
        next->data = nullptr;
        next->id = 0;
        --nodenum;
    }
    remember(survivor);
    poison(survivor->data, static_cast<size_t>(survivor->freeSize));
    assert(cdArenaConsistent());
    return 1;
}

// Makes two blocks: a pointer table and one data block cut into rows of n + 2 bytes. With count 3
// and n 10 the rows start at 0, 12 and 24 of 36 bytes. Row 0 is the address of the data block,
// which is how MfreeArray finds it.
unsigned char **rowArray(int count, int n, bool zero, bool counted) {
    if (count <= 0 || n < 0) return nullptr;
    long long tableBytes = static_cast<long long>(count) * static_cast<long long>(sizeof(void *));
    long long rowBytes = static_cast<long long>(n) + 2;
    long long dataBytes = static_cast<long long>(count) * rowBytes;
    if (tableBytes > INT_MAX || dataBytes > INT_MAX) return nullptr;
    auto **rows = static_cast<unsigned char **>(Mallok(static_cast<int>(tableBytes)));
    if (!rows) return nullptr;
    // The live table keeps useMsize above 0, so this request cannot replace the arena and leave
    // rows dangling.
    auto *data = static_cast<unsigned char *>(zero ? Zmallok(static_cast<int>(dataBytes))
                                                   : Mallok(static_cast<int>(dataBytes)));
    if (!data) {
        Mpree(rows);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) rows[i] = data + static_cast<long long>(i) * rowBytes;
    if (counted) ++mAray;
    return rows;
}

}  // namespace

unsigned long cdArenaGeneration() { return g_generation; }

unsigned long cdArenaRefusals() { return g_refusals; }

CD_ARENA_OWN size_t cdArenaBlockSpan(const void *p) {
    MemNode *n = liveHeaderOf(p);
    return n ? static_cast<size_t>(spanOf(n)) : 0;
}

CD_ARENA_OWN bool cdArenaConsistent() {
    if (!MemMana_Ptr) return true;
    if (!memp_sp || !memp_ep || memp_sp->prev || memp_ep->next) return false;
    int count = 0;
    for (MemNode *n = memp_sp; n; n = n->next) {
        ++count;
        // Also ends the walk when damaged links form a loop.
        if (count > nodenum) return false;
        if (bytesOf(n) < MEM_SP || bytesOf(n) + kHeader > MEM_EP) return false;
        if (n->data != bytesOf(n) + kHeader) return false;
        if (n == memp_ep) break;
        MemNode *x = n->next;
        if (!x || x <= n || x->prev != n) return false;
        if (n->freeSize < 0) return false;
        if (n->freeSize > 0 && n->data + n->freeSize != bytesOf(x)) return false;
        if (n->freeSize == 0 && n->data > bytesOf(x)) return false;
        if ((reinterpret_cast<uintptr_t>(x) % kAlign) != 0) return false;
    }
    if (count != nodenum) return false;
    for (MemNode *s : space) {
        if (!s) continue;
        if (!between(s) || s == memp_ep || s->data != bytesOf(s) + kHeader || s->freeSize <= 0)
            return false;
        if (s->next->prev != s) return false;
    }
    return true;
}

tavi::cardvision::ArenaRefusal tavi::cardvision::arenaRefuses = nullptr;

namespace {

bool refused() {
    return tavi::cardvision::arenaRefuses != nullptr && tavi::cardvision::arenaRefuses();
}

void *arenaBlock(int len);

}  // namespace

extern "C" {

// The running arena is released before anything is checked, so a refused or failed start leaves no
// arena at all.
int Start_MemMana(int len) {
    releaseBlock();
    if (len == 0) len = MEMALLOC_SIZE;
    if (len < 0 || refused()) return OCR_FAILED;
    // The arena ends at block + len; the 16 further bytes lie behind it and are not handed out.
    size_t total = static_cast<size_t>(len) + 16;
    auto *block = static_cast<unsigned char *>(std::malloc(total));
    if (!block) return OCR_FAILED;
    MemMana_Ptr = block;
    if (!memllocStart(block, block + len)) {
        std::free(block);
        MemMana_Ptr = nullptr;
        return OCR_FAILED;
    }
    return OCR_OK;
}

int End_MemMana() {
    releaseBlock();
    return OCR_OK;
}

int EndMallok() { return End_MemMana(); }

void *Mallok(int len) {
    void *p = arenaBlock(len);
    if (p == nullptr) ++g_refusals;
    return p;
}

}  // extern "C"

namespace {

// Starts the arena on the first request and may replace an empty one for a large request. It aims
// at 8 times len, up to kMaxAutoArena: 10000000 wants 80000000 bytes, more than the 64 MiB
// default, and gets an arena of that size; 40000000 wants 320000000 and is cut to 268435456.
void *arenaBlock(int len) {
    if (refused()) return nullptr;
    long long want = 8LL * len;
    // This is the size on record, not that of the running arena: one from Start_MemMana may be
    // smaller and still stays as long as want is within limit.
    long long limit = Set_MemSize > 0 ? Set_MemSize : kDefaultAutoArena;
    auto capped = [](long long w) { return w > kMaxAutoArena - 1 ? kMaxAutoArena : w; };
    if (!MemMana_Ptr) {
        long long size = limit;
        if (limit < want) {
            size = capped(want);
            Set_MemSize = static_cast<int>(size);
        }
        if (!startAutoArena(size)) return nullptr;
    } else if (useMsize == 0 && limit < want) {
        // Allowed because no block is in use. If the heap refuses the new arena, none is running,
        // and the next request starts one with the recorded size.
        EndMallok();
        long long size = capped(want);
        Set_MemSize = static_cast<int>(size);
        if (!startAutoArena(size)) return nullptr;
    }
    return memlloc(len);
}

}  // namespace

extern "C" {

// Clears the len requested bytes, not the rounding slack; the block for a len of 0 or less is left
// uncleared.
void *Zmallok(int len) {
    void *p = Mallok(len);
    if (p && len > 0) std::memset(p, 0, static_cast<size_t>(len));
    return p;
}

void *Zmallok_H1(int len) { return Zmallok(len); }

// The product is formed in 64 bits, so 65536 times 65536 is refused instead of wrapping to 0.
void *ZTP_calloc(int count, int size) {
    long long total = static_cast<long long>(count) * size;
    if (total > INT_MAX) return nullptr;
    return Zmallok(static_cast<int>(total));
}

int Mpree(void *p) { return pree(p); }
int Pree(void *p) { return pree(p); }
int Mpree_H1(void *p) { return pree(p); }

// Moves the block even when shrinking. If p is no live block it acts as Mallok and copies nothing;
// if no new block can be had, p stays valid and unchanged.
void *Rememllok(void *p, int len) {
    MemNode *n = liveHeaderOf(p);
    if (!n) return Mallok(len);
    // The span includes the slack: growing a 10-byte block to 100 copies 24 bytes, which is why
    // the old span is unpoisoned before the copy.
    long long old = spanOf(n);
    void *q = Mallok(len);
    if (!q) return nullptr;
    long long copy = len < old ? len : old;
    if (copy > 0) {
        unpoison(p, static_cast<size_t>(old));
        std::memcpy(q, p, static_cast<size_t>(copy));
    }
    pree(p);
    return q;
}

void *Mreallok(void *p, int len) {
    if (p) return Rememllok(p, len);
    return len == 0 ? nullptr : Mallok(len);
}

unsigned char **MemArray_char(int count, int n) { return rowArray(count, n, false, true); }
unsigned char **MemArray_BYTE(int count, int n) { return rowArray(count, n, false, true); }
unsigned char **ZmemArray_BYTE(int count, int n) { return rowArray(count, n, true, true); }

// Built like rowArray but without the two spare bytes: row i starts i * n elements into the data.
// With n = 0 all rows share one address.
short **MemArray_short(int count, int n) {
    if (count <= 0 || n < 0) return nullptr;
    long long tableBytes = static_cast<long long>(count) * static_cast<long long>(sizeof(short *));
    long long dataBytes = static_cast<long long>(count) * n * 2;
    if (tableBytes > INT_MAX || dataBytes > INT_MAX) return nullptr;
    auto **rows = static_cast<short **>(Mallok(static_cast<int>(tableBytes)));
    if (!rows) return nullptr;
    auto *data = static_cast<short *>(Mallok(static_cast<int>(dataBytes)));
    if (!data) {
        Mpree(rows);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) rows[i] = data + static_cast<long long>(i) * n;
    return rows;
}

// Row 0 is read as the data block's address before the table is freed, so the caller must not have
// changed or swapped it.
int MfreeArray(void *rows) {
    if (!liveHeaderOf(rows)) return 0;
    --mAray;
    Mpree(*static_cast<void **>(rows));
    return Mpree(rows);
}

// Comes zeroed from the heap, not the arena, so it outlives End_MemMana and has to go back through
// Rfree, not Mpree.
void *Rmalloc(int n) {
    if (n <= 0) return nullptr;
    return std::calloc(static_cast<size_t>(n), 1);
}

void *Rmalloc_H1(int n) { return Rmalloc(n); }

int Rfree(void *p) {
    if (p) std::free(p);
    return 1;
}

int Rfree_H1(void *p) { return Rfree(p); }

void *ZTP_memmove(void *dst, const void *src, int n) {
    if (n <= 0) return dst;
    return std::memmove(dst, src, static_cast<size_t>(n));
}

// Slides blocks with a registered pointer down into the free space before them, so that gaps
// wander up and join. A block without retptr stays put, as its owner's pointer could not be
// corrected; the start node stays too, since the walk begins behind it.
CD_ARENA_OWN int MemoryCompact() {
    if (!MemMana_Ptr || !memp_sp) return 0;
    MemNode *f = memp_sp->next;
    while (f && f != memp_ep) {
        MemNode *b = f->next;
        if (f->freeSize > 0 && b != memp_ep && b->freeSize == 0 && b->retptr) {
            // Saved first, because the move can overwrite the header of b.
            void **ret = b->retptr;
            int id = b->id;
            long long span = spanOf(b);
            unsigned char *from = b->data;
            MemNode *after = b->next;
            // The old header stops vouching for the old pointer before its bytes are reused.
            b->data = nullptr;
            unpoison(f->data, static_cast<size_t>(bytesOf(after) - f->data));
            std::memmove(f->data, from, static_cast<size_t>(span));
            f->retptr = ret;
            f->id = id;
            f->freeSize = 0;
            *ret = f->data;
            // The gap reappears behind the moved block with its old size: 40 free bytes before a
            // block of 24 are again 40 after it. The node count changes only if the gap then joins
            // a free node.
            auto *h = reinterpret_cast<MemNode *>(f->data + span);
            h->prev = f;
            h->next = after;
            f->next = h;
            after->prev = h;
            h->data = bytesOf(h) + kHeader;
            h->retptr = nullptr;
            h->id = 0;
            h->freeSize = static_cast<int32_t>(bytesOf(after) - h->data);
            if (after != memp_ep && after->freeSize > 0) {
                h->next = after->next;
                after->next->prev = h;
                h->freeSize = static_cast<int32_t>(bytesOf(h->next) - h->data);
                after->data = nullptr;
                --nodenum;
            }
            // Begins at h, so the moved block stays open over its whole span, slack included.
            poison(h, static_cast<size_t>(bytesOf(h->next) - bytesOf(h)));
            f = h;
            continue;
        }
        f = b;
    }
    clearSlots();
    assert(cdArenaConsistent());
    return 1;
}

// Lets MemoryCompact move the block *pp points to. The address pp is kept and written through
// later, so the variable must stay where it is while the block is in use.
CD_ARENA_OWN int setRetptr(void **pp) {
    if (!pp || !*pp) return 0;
    MemNode *n = liveHeaderOf(*pp);
    if (!n) return 0;
    n->retptr = pp;
    return 1;
}

// Cuts the arena at its last node: walks from the end stop there because its prev is cleared, and
// the raised MEM_SP makes headerOf turn down blocks below. The slots are emptied as they may hold
// lower nodes. MemSpID keeps the old id counter.
CD_ARENA_OWN int Locking_MEM() {
    if (!MemMana_Ptr || !memp_ep || !memp_ep->prev) return 0;
    MemSpID = MemID;
    MemID = 20000;
    LockingMem = 1;
    backMEM_SP = MEM_SP;
    Lock_SP = memp_ep->prev;
    Lock_Before = Lock_SP->prev;
    Lock_SP->prev = nullptr;
    MEM_SP = bytesOf(Lock_SP);
    clearSlots();
    return 1;
}

CD_ARENA_OWN int LockingFree_MEM() {
    if (!MemMana_Ptr || !Lock_SP) return 0;
    Lock_SP->prev = Lock_Before;
    MEM_SP = backMEM_SP;
    return 1;
}

// Drops the blocks by laying the span out anew from MEM_SP, without going back to the heap. layOut
// resets the id counters, hence the saved value.
int MemllocReStart() {
    if (!MEM_SP || !MemMana_Ptr) return 0;
    int saved = MemSpID;
    layOut(MEM_SP, MEM_EP);
    MemID = MemSpID = saved;
    return 1;
}

int MemllocReStart_withDatas(const void *src, int n) {
    if (!MemllocReStart()) return 0;
    return memlloc_withData(src, n) ? 1 : 0;
}

// Rounds without the extra 8 bytes of Mallok: 10 gives 16, 8 gives 8. It bypasses arenaBlock, so
// it needs a running arena, does not ask arenaRefuses and counts no refusal.
void *memlloc_withData(const void *src, int n) {
    long long r = n <= 0 ? 2 * kAlign : (static_cast<long long>(n) + kAlign - 1) / kAlign * kAlign;
    void *p = allocRounded(r);
    if (!p) return nullptr;
    unpoison(p, static_cast<size_t>(r));
    if (src && n > 0) std::memcpy(p, src, static_cast<size_t>(n));
    return p;
}

int check_disConMEM() { return 0; }

// Returns the first code met, going back from the end node and then through the slots. The step
// limit stops a loop of links.
CD_ARENA_OWN int chk_disConMEM(int tag) {
    if (!MemMana_Ptr || !memp_ep) return 0;
    int code = 0;
    int steps = 0;
    for (MemNode *n = memp_ep->prev; n && !code; n = n->prev) {
        if (++steps > nodenum + 2 || !between(n)) {
            code = 3;
            break;
        }
        code = linkCode(n);
    }
    for (int i = 0; i < kSlots && !code; ++i) {
        if (!space[i]) continue;
        code = between(space[i]) ? linkCode(space[i]) : 1;
    }
    if (code && LockingMem) {
        std::snprintf(tmpbuf, sizeof tmpbuf, "-sp-%d- ", tag);
        UPrintf(tmpbuf);
    }
    return code;
}

// Also refreshes the free total and the largest free node. MaxUsedMemory1 is the peak over calls
// of this function, not over all allocations.
CD_ARENA_OWN long check_MemorySize() {
    if (!MemMana_Ptr || !memp_ep) return 0;
    long freeBytes = 0;
    long largest = 0;
    long used = 0;
    for (MemNode *n = memp_ep->prev; n; n = n->prev) {
        if (n->freeSize > 0) {
            freeBytes += n->freeSize;
            if (n->freeSize > largest) largest = n->freeSize;
        } else {
            used += static_cast<long>(spanOf(n));
        }
    }
    UnUsedMemory = freeBytes;
    MaxUnUsedMemory = largest;
    if (used > MaxUsedMemory1) MaxUsedMemory1 = used;
    return used;
}

int Dspl_MemorySize(int tag) {
    long used = check_MemorySize();
    std::snprintf(tmpbuf, sizeof tmpbuf, "  Mem Check%d : msize=%d ,maxUmem=%d \n", tag,
                  static_cast<int>(used), static_cast<int>(MaxUnUsedMemory));
    UPrintf(tmpbuf);
    return 1;
}

// MemID is the id the next block will get, so passing Get_MemID() - 1 from before a step counts
// the blocks that step left in use.
CD_ARENA_OWN int check_UNfreeMem(int n) {
    if (!MemMana_Ptr || !memp_sp) return 0;
    int count = 0;
    for (MemNode *x = memp_sp; x && x != memp_ep; x = x->next) {
        if (x->freeSize == 0 && x->id > n) {
            std::snprintf(tmpbuf, sizeof tmpbuf, "\n\r MEMID= %d  size=%d cp2=%d ", x->id,
                          static_cast<int>(spanOf(x)), count);
            UPrintf(tmpbuf);
            ++count;
        }
    }
    return count;
}

// Compares with the rounded span, so a block requested with 10 bytes passes for n up to 24.
CD_ARENA_OWN int check_MemStatus(void *p, int n) {
    MemNode *x = liveHeaderOf(p);
    return x && spanOf(x) >= n ? 1 : 0;
}

int CheckMemType(void *p) { return liveHeaderOf(p) ? 1 : 0; }

CD_ARENA_OWN int chk_pree(void *p) {
    MemNode *x = liveHeaderOf(p);
    if (!x) return 0;
    forgetId(x->id);
    return 1;
}

CD_ARENA_OWN MemNode *ptrBefore(void *p) {
    MemNode *x = headerOf(p);
    return x ? x->prev : nullptr;
}

// Distance to the data of the last node, so headers and free gaps below it are included.
CD_ARENA_OWN long useMemorySize() {
    if (!MemMana_Ptr || !memp_ep) return 0;
    return static_cast<long>(memp_ep->prev->data - MEM_SP);
}

int Get_MemID() { return MemID; }

int check_UnfreeMemID() {
    tmpNUM = 0;
    MemID_vfy = 0;
    return MemID;
}

// Hands the text back without printing it; the callers' messages just stay in tmpbuf.
const char *UPrintf(const char *text) { return text; }
void Put_NODEinf() {}
void Restore_NODEinf() {}
void MemllocEnd() {}
void ReturnMemSpace() {}

}  // extern "C"
