// Arena memory of the card image analysis: one heap block per processing call, carved into blocks
// by Mallok / Zmallok and handed back with Mpree; End_MemMana gives the whole block back and every
// block dies with it. All state is global (one arena per process, one call at a time).
//
// Every block is aligned to 8 bytes: a request is rounded up to a multiple of 8 and 8 bytes are
// added (24 bytes for a request of 0 or less), and each block is preceded by a MemNode header.
// Requests that do not fit, including sizes whose rounding would overflow, give null. In the
// sanitizer build, headers, free space and each block's rounding slack are poisoned, so an overrun
// of a block is reported like one of a heap block.
#pragma once

#include <cstddef>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern unsigned char *MemMana_Ptr;
extern int MEMALLOC_SIZE;
extern int Set_MemSize;
extern unsigned char *MEM_SP;
extern unsigned char *MEM_EP;
extern MemNode *memp_sp;
extern MemNode *memp_ep;
extern int NODEsize;
extern MemNode *space[256];
extern long useMsize;
extern int MemID;
extern int MemSpID;
extern int nodenum;
extern int maxnode;
extern unsigned char *memp_maxp;
extern int LockingMem;
extern MemNode *Lock_SP;
extern MemNode *Lock_Before;
extern unsigned char *backMEM_SP;
extern int MemID_vfy;
extern int tmpID[4096];
extern int tmpNUM;
extern int mAray;
extern char tmpbuf[256];
extern long UnUsedMemory;
extern long MaxUnUsedMemory;
extern long MaxUsedMemory1;
extern int FATNODE;
extern int FATNODE_NUM;

// Starts a fresh arena of len bytes (MEMALLOC_SIZE for 0), freeing any running one. 1, or 0 with
// no arena when the heap refuses.
int Start_MemMana(int len);
// Ends the arena (when there is one). Always 1.
int End_MemMana();
int EndMallok();

// A block of at least len bytes, or null; starts or re-creates the arena first when needed.
void *Mallok(int len);
void *Zmallok(int len);
void *Zmallok_H1(int len);
void *ZTP_calloc(int count, int size);
// 1 when p was a block of the running arena and is now free; 0 otherwise (nothing changed).
int Mpree(void *p);
int Pree(void *p);
int Mpree_H1(void *p);
void *Rememllok(void *p, int len);
void *Mreallok(void *p, int len);

unsigned char **MemArray_char(int count, int n);
unsigned char **MemArray_BYTE(int count, int n);
unsigned char **ZmemArray_BYTE(int count, int n);
short **MemArray_short(int count, int n);
int MfreeArray(void *rows);

void *Rmalloc(int n);
void *Rmalloc_H1(int n);
int Rfree(void *p);
int Rfree_H1(void *p);
void *ZTP_memmove(void *dst, const void *src, int n);

int MemoryCompact();
int setRetptr(void **pp);
int Locking_MEM();
int LockingFree_MEM();
int MemllocReStart();
int MemllocReStart_withDatas(const void *src, int n);
void *memlloc_withData(const void *src, int n);

int check_disConMEM();
int chk_disConMEM(int tag);
long check_MemorySize();
int Dspl_MemorySize(int tag);
int check_UNfreeMem(int n);
int check_MemStatus(void *p, int n);
int CheckMemType(void *p);
int chk_pree(void *p);
MemNode *ptrBefore(void *p);
long useMemorySize();
int Get_MemID();
int check_UnfreeMemID();
const char *UPrintf(const char *text);
void Put_NODEinf();
void Restore_NODEinf();
void MemllocEnd();
void ReturnMemSpace();

#pragma GCC visibility pop
}  // extern "C"

namespace tavi::cardvision {

// Asked once before every arena request (each Mallok, and the block of Start_MemMana); when it
// returns true the request is refused as if the arena were full. Null, the default, refuses
// nothing; tests point it at their allocation-failure injector.
using ArenaRefusal = bool (*)();
extern ArenaRefusal arenaRefuses;

}  // namespace tavi::cardvision

// The arena's generation: advanced by every start and every end, so that a record made in one
// arena can tell that the arena it points into has gone.
unsigned long cdArenaGeneration();
// The arena requests refused so far (Mallok giving null for a request it could not place, or one
// that the test hook refused), so that a caller can tell that a step below it went short of memory.
unsigned long cdArenaRefusals();
// The usable bytes of the block p (its rounded span), 0 when p is no block of the running arena.
size_t cdArenaBlockSpan(const void *p);
// Walks every node and checks the arena's invariants (address order, links both ways, sizes that
// reach the next node, hint slots holding free nodes). True when consistent or there is no arena.
bool cdArenaConsistent();
