// Trace-file slots and the allocation tracker: two debugging aids of the engine. Transfer code
// traces into a slot's stream only when one is present (nothing in the engine stores one); the
// exit path closes the slots. The tracker keeps a list of heap blocks with their origin and a
// running total in the head sentinel; nothing in the engine calls it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wifidirect/engine/mn_util.h"

namespace {
// The slots hold borrowed stream pointers, all null at start. Valid indexes are 0 to 4, and both
// accessors check the range before touching the array.
constexpr int kSlots = 5;
FILE *g_slots[kSlots];
}  // namespace

extern "C" {

const char *EROUT = "/sdcard/ERout.tr";
const char *WNOUT = "/sdcard/WNout.tr";
const char *OPOUT = "/sdcard/OPout.tr";
const char *DGOUT = "/sdcard/DGout.tr";
const char *RXOUT = "/sdcard/RXout.tr";

// Head and tail sentinels of a singly linked list. Both are null until create runs and again after
// destroy, so the other tracker functions test pMM_H before they follow a link.
mn_mem_node *pMM_H, *pMM_T;
pthread_mutex_t mutex_memory_manage = PTHREAD_MUTEX_INITIALIZER;

FILE *mn_log_user_get_fp(int index) {
    return index >= 0 && index < kSlots ? g_slots[index] : nullptr;
}

// Overwrites the slot without closing the stream it held, so a caller replacing one must close it
// first. The same stream must not sit in two slots, or closing all of them would close it twice.
void mn_log_user_set_fp(int index, FILE *stream) {
    if (index >= 0 && index < kSlots) g_slots[index] = stream;
}

int mn_log_user_close_all(void) {
    int rc = 0;
    for (auto &slot : g_slots) {
        rc = 0;
        if (slot != nullptr) {
            rc = fclose(slot);
            // Clearing the slot keeps a later call from closing the stream again and makes the
            // getter report it as absent.
            slot = nullptr;
        }
    }
    return rc;
}

void mn_api_debug_alloc_create(void) {
    pMM_H = static_cast<mn_mem_node *>(calloc(1, sizeof(mn_mem_node)));
    pMM_T = static_cast<mn_mem_node *>(calloc(1, sizeof(mn_mem_node)));
    if (pMM_H == nullptr || pMM_T == nullptr) {
        printf("[#NG] malloc error");
        exit(0);
    }
    pMM_H->next = pMM_T;
    // The tail links to itself, so its next pointer is never null; walks end by comparing with
    // pMM_T.
    pMM_T->next = pMM_T;
}

// Frees the two sentinels only. Nodes still between them are reachable through pMM_H alone, so
// they must be removed beforehand.
void mn_api_debug_alloc_destroy(void) {
    free(pMM_H);
    free(pMM_T);
    pMM_H = pMM_T = nullptr;
}

mn_mem_node *mn_api_debug_alloc_add(void *address, uint32_t size, const char *function, int line) {
    if (address == nullptr) {
        printf("[#NG]m_addr error[%p]\n", address);
        return nullptr;
    }
    if (pMM_H == nullptr) return nullptr;
    auto *node = static_cast<mn_mem_node *>(calloc(1, sizeof(mn_mem_node)));
    if (node == nullptr) {
        printf("[#NG] malloc error");
        exit(0);
    }
    node->m_addr = address;
    node->m_siz = size;
    // Names longer than 127 characters are cut to fit with their terminator.
    snprintf(node->m_func, sizeof node->m_func, "%s", function ? function : "");
    node->m_line = line;
    // Inserting right after the head makes the newest node first. Adding 100 and then 28 bytes
    // puts the 28-byte node in front and raises the head's total to 128. An address added twice
    // gets two nodes, and lookups meet the newer one first.
    node->next = pMM_H->next;
    pMM_H->next = node;
    pMM_H->m_siz += size;
    printf("[#ALLOC ADD : total heap usage %d byte] m_addr[%p] m_siz[%d] m_func[%s] m_line[%d]\n",
           pMM_H->m_siz, address, size, node->m_func, line);
    return node;
}

// Removes the record but leaves the tracked block itself to the caller, unlike the function that
// deletes all.
int mn_api_debug_alloc_del_by_addr(void *address) {
    if (pMM_H == nullptr) return MN_FAIL;
    // The walk holds the predecessor, since a singly linked node can only be unlinked through it;
    // starting at the head sentinel lets the first node go the same way.
    for (mn_mem_node *prev = pMM_H; prev->next != pMM_T; prev = prev->next) {
        mn_mem_node *node = prev->next;
        if (node->m_addr != address) continue;
        prev->next = node->next;
        pMM_H->m_siz -= node->m_siz;
        printf(
            "[#ALLOC DEL : total heap usage %d byte] m_addr[%p] m_siz[%d] m_func[%s] "
            "m_line[%d]\n",
            pMM_H->m_siz, address, node->m_siz, node->m_func, node->m_line);
        free(node);
        return MN_OK;
    }
    printf("[#NG - #ALLOC DEL] delete node by addr[%p]\n", address);
    return MN_FAIL;
}

void mn_api_debug_alloc_del_all(void) {
    if (pMM_H == nullptr) return;
    mn_mem_node *node = pMM_H->next;
    while (node != pMM_T) {
        mn_mem_node *next = node->next;
        // The tracked block is freed along with its node, so a block released elsewhere must have
        // had its record deleted first, or it would be freed twice.
        free(node->m_addr);
        free(node);
        node = next;
    }
    pMM_H->next = pMM_T;
}

mn_mem_node *mn_api_debug_alloc_find_by_addr(void *address) {
    if (pMM_H != nullptr) {
        for (mn_mem_node *node = pMM_H->next; node != pMM_T; node = node->next) {
            if (node->m_addr == address) {
                printf("[#OK]find node by addr[%p]\n", address);
                return node;
            }
        }
    }
    printf("[#NOT]not found node by addr[%p]\n", address);
    return nullptr;
}

void mn_api_debug_alloc_show_all(void) {
    if (pMM_H == nullptr) return;
    // Emptiness is judged by the links, not by the byte total.
    if (pMM_H->next == pMM_T) {
        printf("##### [#HEAP OK] ALL HEAP DELETE OK. total heap usage[%d]byte #####\n",
               pMM_H->m_siz);
        return;
    }
    printf("##### [#HEAP NG] ALL HEAP DELETE NG. total heap usage[%d]byte #####\n", pMM_H->m_siz);
    for (mn_mem_node *c = pMM_H->next; c != pMM_T; c = c->next) {
        printf("##### [#NG] malloc node[%p] total heap usage[%d]byte #####\n", c->m_addr,
               pMM_H->m_siz);
        printf("pC->siz[%d]\n", c->m_siz);
        printf("pC->fname[%s]\n", c->m_func);
        printf("pC->fline[%d]\n", c->m_line);
        printf("##### [#NG] malloc node[%p] total heap usage[%d]byte #####\n", c->m_addr,
               pMM_H->m_siz);
    }
}

void mn_api_debug_alloc_show_one(const mn_mem_node *node) {
    // The head is needed too, because the running total printed below is stored there.
    if (node == nullptr || pMM_H == nullptr) return;
    printf("##### malloc node[%p] total heap usage[%d]byte #####\n", node->m_addr, pMM_H->m_siz);
    printf("pNode->siz[%d]\n", node->m_siz);
    printf("pNode->fname[%s]\n", node->m_func);
    printf("pNode->fline[%d]\n", node->m_line);
    printf("##### malloc node[%p] total heap usage[%d]byte #####\n", node->m_addr, pMM_H->m_siz);
}

}  // extern "C"
