// The content list (see mn_api_sa_meta_manager.h): the actions of requests 120 to 128 and their
// replies, the list walks and searches with their caches, the reservations, the copy of receive
// state between records of one content, the packet-bitmap store, freeing and the garbage pass.
// Every function expects the caller to hold the meta list lock (the dispatcher holds all three
// meta locks around an action); the progress query takes it itself.
#include "wifidirect/engine/mn_api_sa_meta_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

namespace {

// Add-content body offsets.
constexpr int kAddMode = 0, kAddHash = 1, kAddDuid = 5, kAddTxid = 21, kAddPath = 25,
              kAddSvcKind = 1049, kAddCtidByte = 1050, kAddCidFirst = 1051, kAddCidLast = 1055,
              kAddSidStart = 1059, kAddSidLast = 1060, kAddPidLast = 1061, kAddEpsize = 1062,
              kAddRate = 1064;
constexpr int kStreamThreshold = 3;

// The last answer of mn_api_sa_meta_manager_get_at, kept as a bare pointer into the list together
// with its index. It owns nothing, so it has to be forgotten before the record is freed.
mn_sa_meta *g_pAtCache;
int g_nAtIndex = -1;
mn_sa_meta *g_pSrchCache;
mn_free_space_fn g_freeSpace;

void clearCaches() {
    g_pAtCache = nullptr;
    g_nAtIndex = -1;
    g_pSrchCache = nullptr;
}

// A deleted record stays linked until the garbage pass, so each walk has to filter. Present means
// not deleted; visible means also not paused. The count and the current index in mc refer to
// visible records only.
bool isPresent(const mn_sa_meta *r) { return r->bNotUsed != 1; }
bool isVisible(const mn_sa_meta *r) { return r->bNotUsed != 1 && r->paused == 0; }
bool holdsCid(const mn_sa_meta *r, uint32_t cid) {
    return cid >= r->cid_first && cid <= r->cid_last;
}

void stamp(mn_sa_meta *r) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    r->changed_sec = static_cast<uint32_t>(tv.tv_sec);
    r->changed_usec = static_cast<uint32_t>(tv.tv_usec);
}

// Wall-clock microseconds, used to find the record changed last: 5 s and 20 us give 5000020. The
// widening comes before the multiplication because 32 bits would overflow after about 4294
// seconds.
uint64_t changedOf(const mn_sa_meta *r) {
    return static_cast<uint64_t>(r->changed_sec) * 1000000u + r->changed_usec;
}

// Both ends belong to the range, so chunks 10 to 12 give 3. It relies on cid_last not being below
// cid_first, which the add action checks before a record is linked.
int chunkCount(const mn_sa_meta *r) { return static_cast<int>(r->cid_last - r->cid_first) + 1; }

// A reply has the request's type plus one, 121 for 120, and echoes its second byte and apptag,
// then a result code and two zero bytes. It goes to the return port registered for that apptag.
void reply(const uint8_t *message, uint8_t code) {
    uint16_t tag = mn_client_be16(message + 2);
    uint8_t body[3] = {code, 0, 0};
    mn_api_send_local_udp_pkt_with_com_head_port(
        static_cast<uint8_t>(message[0] + 1), message[1], tag, sizeof body, body,
        mn_api_app_reg_manager_find_by_apptag_rtn_port(tag), 0);
}

// Returns the code it has just sent, so that an action can refuse and leave in one statement.
int refuse(const uint8_t *message, uint8_t code, const char *name) {
    MN_WARN("%s\n", name);
    reply(message, code);
    return code;
}

void filePath(const mn_sa_meta *r, char *out, size_t size) {
    snprintf(out, size, "%s/%s", r->dir, r->name);
}

// The block of (row, sid) in the store, allocating the store when asked; null when absent.
uint8_t *block(mn_sa_meta *r, int row, int sid, bool allocate) {
    // The sid is checked against the width of a row, not the segments the chunk really has. A slot
    // past the last segment holds a null pointer, so the caller gets null there too.
    if (row < 0 || row >= chunkCount(r) || sid < 0 || sid >= MN_SEGS_PER_CHUNK) return nullptr;
    if (r->pbm == nullptr) {
        if (!allocate) return nullptr;
        mn_api_sa_meta_manager_malloc_sbm(r);
        if (r->pbm == nullptr) return nullptr;
    }
    // A row can still be missing when the allocation stopped halfway for lack of memory.
    if (r->pbm[row] == nullptr) return nullptr;
    return r->pbm[row][sid];
}

bool segmentOf(const mn_sa_meta *r, int row, int sid) {
    return row >= 0 && row < chunkCount(r) && sid >= 0 &&
           sid < mn_api_sa_meta_manager_segs_in_chunk(r, r->cid_first + static_cast<uint32_t>(row));
}

bool cbmBit(const mn_sa_meta *r, int row, int sid) {
    // Bits run from the high end of each byte: sid 10 is in byte 1 under mask 0x20. setCbmBit uses
    // the same order, and both have to change together.
    return (r->local_cbm[row][sid / 8] >> (7 - sid % 8)) & 1;
}

void setCbmBit(mn_sa_meta *r, int row, int sid, bool on) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (sid % 8));
    if (on)
        r->local_cbm[row][sid / 8] |= mask;
    else
        r->local_cbm[row][sid / 8] &= static_cast<uint8_t>(~mask);
}

// Receive state of source onto target, segment by segment over what both records have.
void copyReceiveState(mn_sa_meta *target, mn_sa_meta *source) {
    // Rows are offsets from each record's own first chunk, so records that number the same content
    // differently still line up. The shorter range bounds the copy.
    int rows = chunkCount(target) < chunkCount(source) ? chunkCount(target) : chunkCount(source);
    for (int row = 0; row < rows; ++row)
        for (int sid = 0; sid < MN_SEGS_PER_CHUNK; ++sid)
            if (segmentOf(target, row, sid) && segmentOf(source, row, sid))
                setCbmBit(target, row, sid, cbmBit(source, row, sid));
    mn_api_sa_meta_manager_memcpy_sbm(target, source);
    // The position moves by its offset: with a source that starts at chunk 100 and stands at 103,
    // a target starting at 10 gets 13. Signed 64-bit arithmetic keeps a negative difference from
    // wrapping before it is clamped to the target's range.
    int64_t cid = static_cast<int64_t>(source->cur_cid) - source->cid_first + target->cid_first;
    int64_t sid = static_cast<int64_t>(source->cur_sid) - source->sid_first + target->sid_first;
    if (cid < target->cid_first) cid = target->cid_first;
    if (cid > target->cid_last) cid = target->cid_last;
    if (sid < 0 || sid >= MN_SEGS_PER_CHUNK) sid = 0;
    target->cur_cid = static_cast<uint32_t>(cid);
    target->cur_sid = static_cast<int32_t>(sid);
    target->completed = source->completed;
    target->progress = source->progress;
    target->data_pkts = source->data_pkts;
    target->completion_report = source->completion_report;
}

// Marks every match, since several records can share one content id. Records already deleted are
// skipped only when the search is by content id. A mark function must not unlink or free its
// record, because the loop reads the next link from it afterwards.
uint8_t reserve(uint16_t apptag, uint32_t ctid, bool by_ctid, void (*mark)(mn_sa_meta *)) {
    uint8_t matched = 0;
    for (mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next) {
        if (apptag != MN_ALL_APPS && r->apptag != apptag) continue;
        if (by_ctid && (!isPresent(r) || r->ctid != ctid)) continue;
        mark(r);
        matched = 1;
    }
    return matched;
}

// Deletion here is only a reservation: the sockets are closed and the receive state is handed to
// other records of the same content, but the record and its files stay until
// mn_api_sa_meta_manager_garbage finds no reference left. Whoever still holds a reference can thus
// finish with valid memory.
void markDeleted(mn_sa_meta *r) {
    r->bNotUsed = 1;
    pthread_mutex_lock(&mc.content_sock_lock);
    mn_client_close_all_tcp_data_sock_in_one_content(&r->tcp_socks);
    pthread_mutex_unlock(&mc.content_sock_lock);
    mn_api_sa_meta_manager_update_other_meta(mc.meta_head, r);
    if (mn_api_sa_meta_manager_is_can_remove_file(mc.meta_head, r)) r->remove_files = 1;
}
void markPaused(mn_sa_meta *r) {
    r->paused = 1;
    // Other records of the content take over the state reached so far, so they go on from here
    // instead of from their older copy.
    mn_api_sa_meta_manager_update_other_meta(mc.meta_head, r);
}
void markResumed(mn_sa_meta *r) {
    r->paused = 0;
    // The new time makes this record the latest of its content, and the latest is the one whose
    // state a newly added record copies.
    stamp(r);
}
void markRemoveFile(mn_sa_meta *r) {
    if (mn_api_sa_meta_manager_is_can_remove_file(mc.meta_head, r)) r->remove_files = 1;
}

// Trims the request's path, resolves a symbolic link and splits it into directory and name.
void takePath(const uint8_t *body, mn_sa_meta *r) {
    char path[MN_META_PATH] = {};
    // One byte less than the array is copied into zeroed memory, so the path is terminated even
    // when the field in the request is full.
    memcpy(path, body + kAddPath, MN_META_PATH - 1);
    size_t n = strlen(path);
    while (n > 0 && path[n - 1] == ' ') path[--n] = '\0';
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and S_ISLNK could never be true.
    // Failure is only logged, because the file of a receive need not exist yet.
    if (lstat(path, &st) != 0) {
        MN_WARN("[#NG] stat fail\n");
    } else if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        size_t n_resolved = 0;
        // A resolved path too long for the buffer is ignored and the link's own path is kept,
        // rather than cut to a wrong name.
        if (realpath(path, resolved) != nullptr && (n_resolved = strlen(resolved)) < sizeof path) {
            MN_INFO("file is symbolic*\n");
            memcpy(path, resolved, n_resolved + 1);
        }
    }
    const char *cut = strrchr(path, '/');
    // "/data/a.bin" becomes "/data" and "a.bin", "/a.bin" becomes "/" and "a.bin", and a bare
    // "a.bin" gets the directory ".". The root needs its own case because the text before its
    // slash is empty.
    if (cut == nullptr) {
        snprintf(r->dir, sizeof r->dir, ".");
        snprintf(r->name, sizeof r->name, "%s", path);
    } else {
        size_t d = static_cast<size_t>(cut - path);
        memcpy(r->dir, path, d);
        r->dir[d] = '\0';
        if (d == 0) snprintf(r->dir, sizeof r->dir, "/");
        snprintf(r->name, sizeof r->name, "%s", cut + 1);
    }
}

// These numbers later index the bitmaps and size the last packet, so values out of range must be
// refused before a record is linked. epsize is the byte count of the last packet, hence at least 1
// and at most a full packet.
bool geometryValid(const mn_sa_meta *r) {
    return r->sid_last >= 0 && r->sid_last < MN_SEGS_PER_CHUNK && r->pid_last >= 0 &&
           r->pid_last < MN_PKTS_PER_SEG && r->cur_sid >= 0 && r->cur_sid < MN_SEGS_PER_CHUNK &&
           r->epsize >= 1 && r->epsize <= MN_PKT_SIZE;
}

// Add step 14: the record is new (1), reuses another record's state (0), or refused (a code).
int compatibility(mn_sa_meta *r) {
    bool any = false, same_file = false, all_compatible = true;
    for (mn_sa_meta *o = mc.meta_head; o != nullptr; o = o->next) {
        if (!isPresent(o) || o->ctid != r->ctid) continue;
        any = true;
        // A record of the other direction normally blocks the new one, as one would write the file
        // the other reads. A finished receive is the exception: its file is whole, so it can be
        // sent on.
        if (o->mode != r->mode && !(o->mode == MN_MODE_RECV && o->completed))
            all_compatible = false;
        if (mn_api_sa_meta_manager_is_same_file(o, r)) same_file = true;
    }
    if (!any) return 1;
    // Compatible directions are not enough: at least one record of the content must also have the
    // same geometry, otherwise its state could not describe this file.
    if (!all_compatible || !same_file) return MN_META_FILE_IS_USED;
    if (r->svckind != MN_SVC_FILE) return 0;
    mn_sa_meta *source = nullptr;
    bool blocked = false;
    for (mn_sa_meta *o = mc.meta_head; o != nullptr; o = o->next) {
        if (!isPresent(o) || o->ctid != r->ctid || o->svckind == MN_SVC_STREAMING) continue;
        if (o->mode != r->mode && !(o->mode == MN_MODE_RECV && o->completed)) blocked = true;
        // Among the records that are not streaming, the one changed last has the freshest state
        // and becomes the source.
        if (source == nullptr || changedOf(o) > changedOf(source)) source = o;
    }
    if (blocked || source == nullptr) return 0;
    // Nothing would be left to fetch, so a receive of a finished content is answered with its own
    // code.
    if (r->mode == MN_MODE_RECV && source->completed) return MN_META_DOWNLOAD_COMPLETED;
    copyReceiveState(r, source);
    MN_INFO("Add_Action : ReUsed\n");
    return 0;
}

void setCurrentAfterChange(mn_sa_meta *current, bool zero_when_empty) {
    mc.meta_count = mn_api_sa_meta_manager_get_num(mc.meta_head);
    if (mc.meta_count == 0) {
        if (zero_when_empty) mc.meta_cur_index = 0;
        return;
    }
    // The index counts visible records, so it shifts when an earlier one disappears: with A, B, C
    // and C current at 2, deleting A leaves C at 1. The record is therefore found again by
    // pointer. If it is itself no longer visible, the index falls back to 0.
    if (current != nullptr) {
        int at = mn_api_sa_meta_manager_get_index(mc.meta_head, current);
        mc.meta_cur_index = at < 0 ? 0 : at;
    }
}

enum class Ctrl { Delete, Pause, Resume, Cancel };

int controlAction(const uint8_t *message, int length, Ctrl kind) {
    // A message without a full header or from an unregistered apptag is turned away without a
    // reply, as there is no known application to answer. Later refusals are answered with their
    // code.
    if (message == nullptr || length < MN_HEAD_SIZE) return MN_META_NOT_REGISTERED;
    uint16_t tag = mn_client_be16(message + 2);
    if (mn_api_app_reg_manager_find_by_apptag(tag) == nullptr) return MN_META_NOT_REGISTERED;
    int body_len = mn_client_be16(message + 4);
    if (body_len != MN_META_CTRL_BODY || length < int{MN_HEAD_SIZE} + MN_META_CTRL_BODY) {
        if (kind == Ctrl::Pause)
            MN_WARN("ENGINE_FAILURE_PACKET_BODY_SIZE -  bodyLen[%d]\n", body_len);
        reply(message, MN_META_BODY_SIZE);
        return MN_META_BODY_SIZE;
    }
    const uint8_t *body = message + MN_HEAD_SIZE;
    bool all = body[0] == 1;
    uint32_t ctid = mn_client_be32(body + 1);
    // Taken before any record is marked, because afterwards the same index may name a different
    // record.
    mn_sa_meta *current = mn_api_sa_meta_manager_get_at(mc.meta_head, mc.meta_cur_index);
    // Stays 1 for the "all" form, so a request for all contents succeeds even when the application
    // has none. Only a request for a single content can be answered as not found.
    int matched = 1;
    switch (kind) {
        case Ctrl::Delete:
        case Ctrl::Cancel:
            if (all)
                mn_api_sa_meta_manager_reserve_del_all(tag);
            else
                matched = mn_api_sa_meta_manager_reserve_del(tag, ctid);
            break;
        case Ctrl::Pause:
            if (all)
                mn_api_sa_meta_manager_reserve_pause_all(tag);
            else
                matched = mn_api_sa_meta_manager_reserve_pause(tag, ctid);
            break;
        case Ctrl::Resume:
            if (all)
                mn_api_sa_meta_manager_reserve_resume_all(tag);
            else
                matched = mn_api_sa_meta_manager_reserve_resume(tag, ctid);
            break;
    }
    if (!matched) return refuse(message, MN_META_NOT_FOUND, "ENGINE_FAILURE_NOT_FOUND_META_INFO");
    setCurrentAfterChange(current, kind != Ctrl::Resume);
    reply(message, MN_META_OK);
    if (kind == Ctrl::Delete) {
        MN_INFO("[META] DELETE OK - ENTRY_CNT[%d]:TAG[0x%x]:CTID[%u]:bALL[%d]\n", mc.meta_count,
                tag, ctid, all ? 1 : 0);
        MN_INFO(all ? "[META] DELETE ALL\n" : "[META] DELETE NOT ALL\n");
        clearCaches();
    }
    assert(mn_api_sa_meta_manager_check());
    return MN_META_OK;
}

// Zero is a valid descriptor, so -1 marks a closed one. Resetting each field makes a second call
// harmless and keeps it from closing a number the system has since reused.
void closeFiles(mn_sa_meta *r) {
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    for (int &fd : r->partial_fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// For a record that is in no list and holds no sockets: one refused before it was linked, or one
// that mn_api_sa_meta_manager_free_node has already stripped.
void freeRecord(mn_sa_meta *r) {
    closeFiles(r);
    mn_api_sa_meta_manager_free_sbm(r);
    free(r);
}

}  // namespace

extern "C" {

void mn_api_sa_meta_manager_set_free_space_fn(mn_free_space_fn fn) { g_freeSpace = fn; }

// The replaceable function lets a caller supply its own figure, for instance a full disk; with
// null the file system is asked.
uint64_t mn_api_sa_meta_manager_free_space(const char *dir) {
    return g_freeSpace != nullptr ? g_freeSpace(dir) : mn_util_available_size_fs(dir);
}

// Counts the full packets before the last one and adds the last packet's bytes. With a single
// chunk, sid_last 1, pid_last 4 and epsize 100, that is 204 packets of MN_PKT_SIZE plus 100 bytes.
// The casts to 64 bits keep large contents from overflowing.
uint64_t mn_api_sa_meta_manager_total_size(const mn_sa_meta *r) {
    uint64_t packets = static_cast<uint64_t>(r->cid_last - r->cid_first) * 40000u +
                       static_cast<uint64_t>(r->sid_last) * 200u +
                       static_cast<uint64_t>(r->pid_last);
    return packets * MN_PKT_SIZE + r->epsize;
}

// Only the last chunk may be short: sid_last is an index, so 9 means 10 segments there. Every
// other chunk is full.
int mn_api_sa_meta_manager_segs_in_chunk(const mn_sa_meta *r, uint32_t cid) {
    return cid == r->cid_last ? r->sid_last + 1 : MN_SEGS_PER_CHUNK;
}

int mn_api_sa_meta_manager_has_segment(const mn_sa_meta *r, uint32_t cid, int32_t sid) {
    if (r == nullptr || !holdsCid(r, cid) || sid < 0 || sid >= MN_SEGS_PER_CHUNK) return 0;
    return cid != r->cid_last || sid <= r->sid_last ? 1 : 0;
}

// Only the very last segment may be short; pid_last 4 means 5 packets in it.
int mn_api_sa_meta_manager_pkts_in_segment(const mn_sa_meta *r, uint32_t cid, int32_t sid) {
    return cid == r->cid_last && sid == r->sid_last ? r->pid_last + 1 : MN_PKTS_PER_SEG;
}

int mn_api_sa_meta_manager_partial_count(const mn_sa_meta *r) {
    // The index of the last segment over the whole content, divided by the segments per file,
    // gives the index of the last file; adding one makes it a count. The result is therefore at
    // least 1.
    return static_cast<int>(
               ((r->cid_last - r->cid_first) * 200u + static_cast<uint32_t>(r->sid_last)) /
               MN_PARTIAL_SEGS) +
           1;
}

// Called inside asserts, so builds with NDEBUG skip it. It demands that mc.meta_count equal the
// visible records, which means that code changing bNotUsed or paused has to recount before the
// next check. A completed record is excused from the geometry test but not from the chunk limit.
int mn_api_sa_meta_manager_check(void) {
    int visible = 0;
    for (const mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next) {
        if (isVisible(r)) ++visible;
        if (r->cid_last < r->cid_first || r->cid_last - r->cid_first >= MN_MAX_CHUNKS) return 0;
        if (!geometryValid(r) && r->completed == 0) return 0;
        if (r->requester_count > MN_MAX_REQUESTERS) return 0;
    }
    return visible == mc.meta_count ? 1 : 0;
}

// The list takes ownership and grows at its tail, so later records are newer. The count in mc is
// not touched here; the caller has to refresh it.
void mn_api_sa_meta_manager_add(mn_sa_meta **head, mn_sa_meta *record) {
    if (head == nullptr || record == nullptr) return;
    record->next = nullptr;
    mn_sa_meta **at = head;
    while (*at != nullptr) at = &(*at)->next;
    *at = record;
    stamp(record);
    clearCaches();
}

int mn_api_sa_meta_manager_get_num(mn_sa_meta *head) {
    int n = 0;
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isVisible(r)) ++n;
    return n;
}

// Indexes skip hidden records: with A, a paused B and C, index 1 is C. A remembered answer is used
// only while its record is still visible. An index past the end gives null.
mn_sa_meta *mn_api_sa_meta_manager_get_at(mn_sa_meta *head, int index) {
    if (index < 0) return nullptr;
    if (g_pAtCache != nullptr && g_nAtIndex == index && isVisible(g_pAtCache)) return g_pAtCache;
    int i = 0;
    for (mn_sa_meta *r = head; r != nullptr; r = r->next) {
        if (!isVisible(r)) continue;
        if (i++ == index) {
            g_pAtCache = r;
            g_nAtIndex = index;
            return r;
        }
    }
    return nullptr;
}

mn_sa_meta *mn_api_sa_meta_manager_get_first(mn_sa_meta *head) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isVisible(r)) return r;
    return nullptr;
}

// Continues behind the given record, which must still be linked but may itself be paused or
// deleted by now. At the end, or for null, the result is null.
mn_sa_meta *mn_api_sa_meta_manager_get_next(mn_sa_meta *record) {
    return record != nullptr ? mn_api_sa_meta_manager_get_first(record->next) : nullptr;
}

// This pair of walks also returns paused records, which the pair above passes over.
mn_sa_meta *mn_api_sa_meta_manager_get_first_stat_pause(mn_sa_meta *head) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r)) return r;
    return nullptr;
}

mn_sa_meta *mn_api_sa_meta_manager_get_next_stat_pause(mn_sa_meta *record) {
    return record != nullptr ? mn_api_sa_meta_manager_get_first_stat_pause(record->next) : nullptr;
}

int mn_api_sa_meta_manager_get_index(mn_sa_meta *head, const mn_sa_meta *record) {
    int i = 0;
    for (mn_sa_meta *r = head; r != nullptr; r = r->next) {
        if (!isVisible(r)) continue;
        if (r == record) return i;
        ++i;
    }
    return -1;
}

int mn_api_sa_meta_manager_get_index_if_same_meta_info(mn_sa_meta *head, const mn_sa_meta *record) {
    return mn_api_sa_meta_manager_get_index(head, record);
}

// The first present record with the id, remembered as the record last found. Trying the
// remembered record first can only confirm what this one walk finds, after a longer walk.
mn_sa_meta *mn_api_sa_meta_manager_search_all_by_content_id(mn_sa_meta *head, uint32_t ctid) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r) && r->ctid == ctid) return g_pSrchCache = r;
    return nullptr;
}

mn_sa_meta *mn_api_sa_meta_manager_search_by_apptag_and_cid(mn_sa_meta *head, uint16_t apptag,
                                                            uint32_t cid) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isVisible(r) && r->apptag == apptag && holdsCid(r, cid)) return g_pSrchCache = r;
    return nullptr;
}

mn_sa_meta *mn_api_sa_meta_manager_search_all_by_apptag_and_cid(mn_sa_meta *head, uint16_t apptag,
                                                                uint32_t cid) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r) && r->apptag == apptag && holdsCid(r, cid)) return g_pSrchCache = r;
    return nullptr;
}

// The record's name is sought inside the text, not the reverse. Empty names are excluded because
// strstr finds an empty string in any text. The walk does not stop at a match, so the record added
// last wins.
mn_sa_meta *mn_api_sa_meta_manager_search_match_name(mn_sa_meta *head, const char *text) {
    mn_sa_meta *found = nullptr;
    if (text == nullptr) return nullptr;
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r) && r->mode == MN_MODE_RECV && r->svckind == MN_SVC_STREAMING &&
            r->name[0] != '\0' && strstr(text, r->name) != nullptr)
            found = r;
    return found;
}

mn_sa_meta *mn_api_sa_meta_manager_search_by_name(mn_sa_meta *head, const char *name) {
    mn_sa_meta *found = nullptr;
    if (name == nullptr) return nullptr;
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r) && strcmp(r->name, name) == 0) found = r;
    return found;
}

mn_sa_meta *mn_api_sa_meta_manager_get_content_if_compatibility_all(mn_sa_meta *head, uint32_t ctid,
                                                                    int mode) {
    mn_sa_meta *source = nullptr;
    for (mn_sa_meta *r = head; r != nullptr; r = r->next) {
        if (!isPresent(r) || r->ctid != ctid || r->svckind == MN_SVC_STREAMING) continue;
        // One record of the other direction spoils the whole content, so null means either that
        // nothing fits or that something is in the way. A finished receive does not count as an
        // obstacle.
        if (r->mode != mode && !(r->mode == MN_MODE_RECV && r->completed)) return nullptr;
        if (source == nullptr || changedOf(r) > changedOf(source)) source = r;
    }
    return source;
}

// A duplicate has to agree in application, content id, direction and the full range. The record
// itself is skipped, so the test also works for one that is already linked.
int mn_api_sa_meta_manager_is_exist_meta_info(mn_sa_meta *head, const mn_sa_meta *n) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r) && r != n && r->apptag == n->apptag && r->ctid == n->ctid &&
            r->cid_first == n->cid_first && r->cid_last == n->cid_last &&
            r->sid_first == n->sid_first && r->sid_last == n->sid_last &&
            r->pid_first == n->pid_first && r->pid_last == n->pid_last && r->epsize == n->epsize &&
            r->mode == n->mode)
            return 1;
    return 0;
}

// Two records may share a path only if they are the same content of the same size; otherwise they
// would overwrite each other's data. total_size must be set before this is called.
int mn_api_sa_meta_manager_is_exist_conflict_content(mn_sa_meta *head, const mn_sa_meta *n) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r) && r != n && strcmp(r->name, n->name) == 0 &&
            strcmp(r->dir, n->dir) == 0 && (r->ctid != n->ctid || r->total_size != n->total_size))
            return 1;
    return 0;
}

int mn_api_sa_meta_manager_is_exist_compatibility_content_all(mn_sa_meta *head,
                                                              const mn_sa_meta *n) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (isPresent(r) && r != n && r->ctid == n->ctid) return 1;
    return 0;
}

// Compares lengths, not chunk numbers: chunks 0 to 4 and 10 to 14 count as the same file when the
// last segment, last packet and its size also agree.
int mn_api_sa_meta_manager_is_same_file(const mn_sa_meta *a, const mn_sa_meta *b) {
    return a->cid_last - a->cid_first == b->cid_last - b->cid_first && a->sid_last == b->sid_last &&
                   a->pid_last == b->pid_last && a->epsize == b->epsize
               ? 1
               : 0;
}

int mn_api_sa_meta_manager_is_using_file(mn_sa_meta *head, const mn_sa_meta *n) {
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (r != n && isPresent(r) && r->mode == MN_MODE_RECV && !r->completed &&
            r->ctid == n->ctid)
            return 1;
    return 0;
}

// Only receives leave files to clean up, since a file being sent is the application's own. A
// finished ordinary download is kept, while a streaming file may go even when finished. Another
// unfinished receive of the same content keeps the file in place.
int mn_api_sa_meta_manager_is_can_remove_file(mn_sa_meta *head, const mn_sa_meta *n) {
    if (n->mode != MN_MODE_RECV) return 0;
    if (n->completed && n->svckind != MN_SVC_STREAMING) return 0;
    return mn_api_sa_meta_manager_is_using_file(head, n) ? 0 : 1;
}

int mn_api_sa_meta_manager_is_supported_service(uint32_t kind) { return kind <= 1 ? 1 : 0; }
int mn_api_sa_meta_manager_is_streaming_service(const mn_sa_meta *r) {
    return r != nullptr && r->svckind == MN_SVC_STREAMING ? 1 : 0;
}
int mn_api_sa_meta_manager_is_partial_save(const mn_sa_meta *r) {
    return mn_api_sa_meta_manager_is_streaming_service(r);
}
int mn_api_sa_meta_manager_is_same_apptag(const mn_sa_meta *r, uint16_t apptag) {
    return r != nullptr && r->apptag == apptag ? 1 : 0;
}
int mn_api_sa_meta_manager_is_using(const mn_sa_meta *r) {
    return r != nullptr && r->ref_count > 0 ? 1 : 0;
}

void mn_api_sa_meta_manager_update_changed_time(mn_sa_meta *record) {
    if (record != nullptr) stamp(record);
}

// The state is overwritten, not merged, so the record passed in must be the one whose state is to
// win.
void mn_api_sa_meta_manager_update_other_meta(mn_sa_meta *head, mn_sa_meta *record) {
    if (record == nullptr) return;
    for (mn_sa_meta *r = head; r != nullptr; r = r->next)
        if (r != record && isPresent(r) && r->ctid == record->ctid) copyReceiveState(r, record);
}

int mn_api_sa_meta_manager_reserve_del(uint16_t apptag, uint32_t ctid) {
    return reserve(apptag, ctid, true, markDeleted);
}
int mn_api_sa_meta_manager_reserve_pause(uint16_t apptag, uint32_t ctid) {
    return reserve(apptag, ctid, true, markPaused);
}
int mn_api_sa_meta_manager_reserve_resume(uint16_t apptag, uint32_t ctid) {
    return reserve(apptag, ctid, true, markResumed);
}
int mn_api_sa_meta_manager_reserve_remove_file(uint16_t apptag, uint32_t ctid) {
    return reserve(apptag, ctid, true, markRemoveFile);
}
void mn_api_sa_meta_manager_reserve_del_all(uint16_t apptag) {
    reserve(apptag, 0, false, markDeleted);
    mc.meta_count = mn_api_sa_meta_manager_get_num(mc.meta_head);
}
void mn_api_sa_meta_manager_reserve_pause_all(uint16_t apptag) {
    reserve(apptag, 0, false, markPaused);
}
void mn_api_sa_meta_manager_reserve_resume_all(uint16_t apptag) {
    reserve(apptag, 0, false, markResumed);
}
void mn_api_sa_meta_manager_reserve_remove_file_all(uint16_t apptag) {
    reserve(apptag, 0, false, markRemoveFile);
}

// Sets only the deletion mark: sockets stay open until the record is freed, no state is handed on,
// and the files are not marked for removal. The caller has to recount the visible records.
int mn_api_sa_meta_manager_reserve_range_del(uint16_t apptag, uint32_t cid) {
    int matched = 0;
    for (mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next)
        if (isPresent(r) && r->apptag == apptag && holdsCid(r, cid)) {
            r->bNotUsed = 1;
            matched = 1;
        }
    return matched;
}

// While the count is above zero, the garbage pass frees neither the record nor its bitmaps. Each
// add_ref needs one release, or a deleted record stays in the list for good.
void mn_api_sa_meta_manager_add_ref(mn_sa_meta *record) {
    if (record != nullptr) __atomic_add_fetch(&record->ref_count, 1, __ATOMIC_ACQ_REL);
}

void mn_api_sa_meta_manager_release(mn_sa_meta *record) {
    if (record != nullptr && __atomic_load_n(&record->ref_count, __ATOMIC_ACQUIRE) > 0)
        __atomic_sub_fetch(&record->ref_count, 1, __ATOMIC_ACQ_REL);
}

// Fills in only what is missing, so it can be called again after a failure and never disturbs
// bitmaps already in use. New blocks are zeroed, meaning no packet received. On failure, what was
// allocated stays attached for mn_api_sa_meta_manager_free_sbm.
int mn_api_sa_meta_manager_malloc_sbm(mn_sa_meta *r) {
    if (r == nullptr) return 0;
    int chunks = chunkCount(r);
    if (r->pbm == nullptr) {
        r->pbm = static_cast<uint8_t ***>(calloc(static_cast<size_t>(chunks), sizeof(uint8_t **)));
        if (r->pbm == nullptr) return 0;
    }
    for (int row = 0; row < chunks; ++row) {
        if (r->pbm[row] == nullptr) {
            r->pbm[row] = static_cast<uint8_t **>(calloc(MN_SEGS_PER_CHUNK, sizeof(uint8_t *)));
            if (r->pbm[row] == nullptr) return 0;
        }
        // The last chunk gets blocks only for the segments it has; its remaining slots stay null,
        // which block() reports as absent.
        int segs =
            mn_api_sa_meta_manager_segs_in_chunk(r, r->cid_first + static_cast<uint32_t>(row));
        for (int sid = 0; sid < segs; ++sid)
            if (r->pbm[row][sid] == nullptr) {
                r->pbm[row][sid] = static_cast<uint8_t *>(calloc(1, MN_PBM_BLOCK));
                if (r->pbm[row][sid] == nullptr) return 0;
            }
    }
    return 1;
}

void mn_api_sa_meta_manager_free_sbm(mn_sa_meta *r) {
    if (r == nullptr || r->pbm == nullptr) return;
    // Uses the record's chunk range to know how many rows exist, so that range must not change
    // while a bitmap store is allocated. Null slots need no test, as free accepts null.
    for (int row = 0; row < chunkCount(r); ++row) {
        if (r->pbm[row] == nullptr) continue;
        for (int sid = 0; sid < MN_SEGS_PER_CHUNK; ++sid) free(r->pbm[row][sid]);
        free(r->pbm[row]);
    }
    free(r->pbm);
    r->pbm = nullptr;
}

int mn_api_sa_meta_manager_memcpy_sbm(mn_sa_meta *target, const mn_sa_meta *source) {
    if (target == nullptr || source == nullptr) return 0;
    // A failed allocation does not stop the copy: segments that do have a block are still filled,
    // and the result reports the shortage.
    int ok = mn_api_sa_meta_manager_malloc_sbm(target);
    auto *src = const_cast<mn_sa_meta *>(source);
    int rows = chunkCount(target) < chunkCount(src) ? chunkCount(target) : chunkCount(src);
    for (int row = 0; row < rows; ++row)
        for (int sid = 0; sid < MN_SEGS_PER_CHUNK; ++sid) {
            if (!segmentOf(target, row, sid) || !segmentOf(src, row, sid)) continue;
            uint8_t *to = block(target, row, sid, false);
            // A completed source may have lost its bitmaps to the garbage pass, so its segments
            // are written as all ones instead. An unfinished source without bitmaps gets zeroed
            // ones first, which clears the target rather than leaving old bits in it; that is why
            // the const has to be cast away.
            const uint8_t *from =
                src->completed ? nullptr : block(src, row, sid, src->pbm == nullptr);
            if (to == nullptr) continue;
            if (src->completed) {
                memset(to, 0xFF, MN_BITMAP_BYTES);
            } else if (from != nullptr) {
                memcpy(to, from, MN_BITMAP_BYTES);
            }
        }
    return ok;
}

uint8_t *mn_api_sa_meta_manager_get_pbm(mn_sa_meta *r, uint32_t cid, int32_t sid) {
    if (r == nullptr) return nullptr;
    // A completed record needs no stored bitmaps: one block of ones answers for each segment,
    // without a range check. It is refilled on every call, so bits that a caller clears in it do
    // not last.
    if (r->completed) {
        memset(r->all_present, 0xFF, sizeof r->all_present);
        return r->all_present;
    }
    if (!mn_api_sa_meta_manager_has_segment(r, cid, sid)) return nullptr;
    // The store is created on first use, so a null here means that memory ran out.
    return block(r, static_cast<int>(cid - r->cid_first), sid, true);
}

void mn_api_sa_meta_manager_free_node(mn_sa_meta *r, int force) {
    if (r == nullptr) return;
    // Whether the file may go is decided again, since another receive of the same content may have
    // been added after the mark was set. Force replaces only the mark, not this test. The record
    // must already be out of the list.
    if ((force == 1 || r->remove_files) &&
        mn_api_sa_meta_manager_is_can_remove_file(mc.meta_head, r)) {
        char path[2 * MN_META_PATH + 16];
        if (r->svckind == MN_SVC_STREAMING) {
            int n = mn_api_sa_meta_manager_partial_count(r);
            for (int i = 0; i < n && i < MN_MAX_PARTIAL_FILES; ++i) {
                // Closed and set to -1 here so that freeRecord does not close the same number a
                // second time.
                if (r->partial_fd[i] >= 0) close(r->partial_fd[i]);
                r->partial_fd[i] = -1;
                snprintf(path, sizeof path, "%s/%s_p_%d", r->dir, r->name, i);
                unlink(path);
            }
        }
        filePath(r, path, sizeof path);
        unlink(path);
    }
    // The socket list hangs on the record and is shared with the transfer code under its own lock,
    // so it is emptied before the memory goes.
    pthread_mutex_lock(&mc.content_sock_lock);
    mn_client_delete_all_tcp_data_sock_in_one_content(&r->tcp_socks);
    pthread_mutex_unlock(&mc.content_sock_lock);
    freeRecord(r);
}

void mn_api_sa_meta_manager_del_all(void) {
    while (mc.meta_head != nullptr) {
        mn_sa_meta *r = mc.meta_head;
        // Unlinking first makes the file test see only the remaining records. With two unfinished
        // receives of one content, the first leaves the shared file and the second removes it.
        // Reference counts are not consulted, so nobody may still be using a record.
        mc.meta_head = r->next;
        r->next = nullptr;
        mn_api_sa_meta_manager_free_node(r, 1);
    }
    mc.meta_count = 0;
    mc.meta_cur_index = 0;
    clearCaches();
}

void mn_api_sa_meta_manager_garbage(void) {
    mn_sa_meta **at = &mc.meta_head;
    while (*at != nullptr) {
        mn_sa_meta *r = *at;
        bool unused = __atomic_load_n(&r->ref_count, __ATOMIC_ACQUIRE) == 0;
        // Finished records answer from their block of ones, so the large bitmaps can go while the
        // record itself stays listed.
        if (r->completed && unused) mn_api_sa_meta_manager_free_sbm(r);
        // Deleted records were already left out of the visible count, so unlinking one changes
        // neither the count nor the current index.
        if (r->bNotUsed == 1 && unused) {
            *at = r->next;
            r->next = nullptr;
            clearCaches();
            // Without force, files are removed only if the deletion marked them.
            mn_api_sa_meta_manager_free_node(r, 0);
            continue;
        }
        at = &r->next;
    }
    assert(mn_api_sa_meta_manager_check());
}

void mn_api_sa_meta_manager_show_all(void) {
    int i = 0;
    for (const mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next, ++i)
        MN_INFO(
            "[META %d] TAG[0x%x] CTID[%u] %s CID[%u-%u] SID[0-%d] PID[0-%d] CUR[%u:%d] %s%s%s\n", i,
            r->apptag, r->ctid, r->mode == MN_MODE_RECV ? "RX" : "TX", r->cid_first, r->cid_last,
            r->sid_last, r->pid_last, r->cur_cid, r->cur_sid, r->bNotUsed == 1 ? "deleted " : "",
            r->paused ? "paused " : "", r->completed ? "complete" : "");
}

int mn_api_sa_meta_cur_delete_all_tcp_sock(void) {
    int had = 0;
    pthread_mutex_lock(&mc.content_sock_lock);
    for (mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next) {
        if (r->tcp_socks == nullptr) continue;
        had = 1;
        mn_client_delete_all_tcp_data_sock_in_one_content(&r->tcp_socks);
    }
    pthread_mutex_unlock(&mc.content_sock_lock);
    return had;
}

int mn_api_sa_meta_shutdown_all_tcp_sock_by_ip(uint32_t ip) {
    int had = 0;
    pthread_mutex_lock(&mc.content_sock_lock);
    for (mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next) {
        if (r->tcp_socks == nullptr) continue;
        // Set for a record with any sockets, even if none belongs to the address, so the result
        // tells that sockets existed and not that one was closed.
        had = 1;
        mn_client_delete_one_tcp_data_sock_by_ip_in_one_content(&r->tcp_socks, ip);
    }
    pthread_mutex_unlock(&mc.content_sock_lock);
    return had;
}

void mn_api_sa_meta_manager_rename_swap_file(mn_sa_meta *) {}

// The result is the number of entries written. For a single content, -1 means the id is unknown,
// while 0 means it belongs to another application or max is 0. The buffer must hold max entries.
int mn_api_sa_meta_manager_progress_entries(uint16_t apptag, int kind, uint32_t ctid, uint8_t *out,
                                            int max) {
    pthread_mutex_lock(&mc.meta_list_lock);
    int count = 0;
    auto put = [&](const mn_sa_meta *r) {
        uint8_t *e = out + MN_PROGRESS_ENTRY * count++;
        uint32_t id = r->ctid;
        // Numbers go out with the high byte first: id 0x01020304 becomes 01 02 03 04, followed by
        // eight bytes of progress and one for the direction.
        for (int i = 0; i < 4; ++i) e[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
        for (int i = 0; i < 8; ++i)
            e[4 + i] = static_cast<uint8_t>(r->progress.moved >> (56 - 8 * i));
        e[12] = r->mode == MN_MODE_RECV ? MN_PROGRESS_RECV : MN_PROGRESS_SEND;
    };
    if (kind == 0) {
        const mn_sa_meta *r = mn_api_sa_meta_manager_search_all_by_content_id(mc.meta_head, ctid);
        if (r == nullptr)
            count = -1;
        else if (r->apptag == apptag && max > 0)
            put(r);
    } else {
        for (const mn_sa_meta *r = mc.meta_head; r != nullptr && count < max; r = r->next)
            if (isPresent(r) && r->apptag == apptag) put(r);
    }
    pthread_mutex_unlock(&mc.meta_list_lock);
    return count;
}

int mn_api_sa_meta_manager_recv_add_meta_action(const uint8_t *message, int length) {
    if (message == nullptr || length < MN_HEAD_SIZE) return MN_META_NOT_REGISTERED;
    uint16_t tag = mn_client_be16(message + 2);
    if (mn_api_app_reg_manager_find_by_apptag(tag) == nullptr) return MN_META_NOT_REGISTERED;
    int body_len = mn_client_be16(message + 4);
    if (body_len != MN_ADD_META_BODY || length < int{MN_HEAD_SIZE} + MN_ADD_META_BODY) {
        MN_WARN("ENGINE_FAILURE_PACKET_BODY_SIZE -  bodyLen[%d] AE_INTF_BODY_ADD_META_REQ[%d]\n",
                body_len, MN_ADD_META_BODY);
        reply(message, MN_META_BODY_SIZE);
        return MN_META_BODY_SIZE;
    }
    const uint8_t *body = message + MN_HEAD_SIZE;
    int mode = body[kAddMode];
    // Zeroed memory leaves the bitmap and socket pointers null, so a refusal can free the record
    // at any later step.
    auto *r = static_cast<mn_sa_meta *>(calloc(1, sizeof(mn_sa_meta)));
    if (r == nullptr)
        return refuse(message, MN_META_EXCEEDS_MEMORY, "ENGINE_FAILURE_EXCEEDS_MEMORY");
    takePath(body, r);
    uint32_t peer = 0;
    // The lock covers the lookup alone; the address is returned by value, so the neighbour may
    // vanish afterwards. A receive cannot start without the sender's address, whereas a send is
    // accepted without one.
    pthread_mutex_lock(&mc.nbr_lock);
    peer = mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(tag, body + kAddDuid);
    pthread_mutex_unlock(&mc.nbr_lock);
    if (mode == MN_MODE_RECV && peer == 0) {
        // Plain free, because the descriptors are still the zeros of calloc and freeRecord would
        // close descriptor 0 of the process.
        free(r);
        return refuse(message, MN_META_NOADDR_FROM_DUID, "ENGINE_FAILURE_NOADDR_FROM_DUID");
    }
    r->apptag = tag;
    r->fd = -1;
    for (int &fd : r->partial_fd) fd = -1;
    memcpy(r->peer_duid, body + kAddDuid, 16);
    if (mode == MN_MODE_RECV) memcpy(r->src_duid, body + kAddDuid, 16);
    r->txid = mn_client_be32(body + kAddTxid);
    r->rate = static_cast<double>(mn_client_be32(body + kAddRate));
    r->cid_first = mn_client_be32(body + kAddCidFirst);
    r->cid_last = mn_client_be32(body + kAddCidLast);
    r->cur_cid = r->cid_first;
    r->cur_sid = body[kAddSidStart];
    r->sid_last = body[kAddSidLast];
    r->pid_last = body[kAddPidLast];
    r->epsize = mn_client_be16(body + kAddEpsize);
    r->mode = mode;
    r->stream_start_threshold = kStreamThreshold;
    r->svckind = body[kAddSvcKind];
    r->ctid = mn_client_be32(body + kAddHash);
    MN_INFO(
        "[META] IN - APPTAG[0x%x]:MODE[%d]:HASH[%u]:TXIP[0x%x]:TXID[%u]:SVCKIND[%d]:PATH[%s]:"
        "NAME[-]\n",
        tag, mode, r->ctid, peer, r->txid, r->svckind, r->dir);
    MN_INFO("[META] DETAIL - CTID[%d] CID[%u-%u]:SID[%d-%d]:PID[0-%d]:EPSIZE[%d]:RATE[%u]\n",
            body[kAddCtidByte], r->cid_first, r->cid_last, r->cur_sid, r->sid_last, r->pid_last,
            r->epsize, mn_client_be32(body + kAddRate));
    if (!mn_api_sa_meta_manager_is_supported_service(r->svckind)) {
        MN_WARN("ENGINE_FAILURE_SERVICE_NOT_SUPPORTED - svckind[%d]\n", r->svckind);
        free(r);
        reply(message, MN_META_SERVICE_NOT_SUPPORTED);
        return MN_META_SERVICE_NOT_SUPPORTED;
    }
    if (r->svckind == MN_SVC_STREAMING) {
        pthread_mutex_lock(&mc.add_meta_lock);
        memset(mc.streaming_pos, 0, sizeof mc.streaming_pos);
        pthread_mutex_unlock(&mc.add_meta_lock);
    }
    int code = MN_META_OK;
    // The subtraction is unsigned, so a reversed range is caught as well: 5 - 10 wraps to
    // 4294967291 and exceeds the limit. The size computation and the searches below rely on an
    // ordered range.
    if (r->cid_last - r->cid_first >= MN_MAX_CHUNKS) {
        code = MN_META_EXCEEDS_MAXIMUM;
        MN_WARN("ENGINE_FAILURE_EXCEEDS_MAXIMUM_ALLOWED\n");
    } else if (!geometryValid(r)) {
        code = MN_META_INCORRECT;
        MN_WARN("ENGINE_FAILURE_INCORRECT_META_INFO - SID[%d-%d] PID[0-%d] EPSIZE[%u]\n",
                r->cur_sid, r->sid_last, r->pid_last, r->epsize);
    }
    // Computed only after the range tests, and before the conflict test that compares it. From
    // here each check runs only if the earlier ones passed, so the reply carries the first reason
    // found.
    if (code == MN_META_OK) r->total_size = mn_api_sa_meta_manager_total_size(r);
    if (code == MN_META_OK && mn_api_sa_meta_manager_is_exist_meta_info(mc.meta_head, r)) {
        code = MN_META_EXISTS;
        MN_WARN("ENGINE_FAILURE_EXISTS_META_INFO\n");
    }
    if (code == MN_META_OK && mn_api_sa_meta_manager_is_exist_conflict_content(mc.meta_head, r)) {
        code = MN_META_CONFLICT;
        MN_WARN("ENGINE_FAILURE_CONFLICT_CONTENT\n");
    }
    if (code == MN_META_OK) {
        for (mn_sa_meta *o = mc.meta_head; o != nullptr; o = o->next)
            if (isPresent(o) && o->apptag == tag &&
                (holdsCid(o, r->cid_first) || holdsCid(o, r->cid_last))) {
                code = MN_META_OVERLAP_CID;
                MN_WARN("ENGINE_FAILURE_OVERLAP_CID\n");
                break;
            }
    }
    char path[2 * MN_META_PATH + 2];
    filePath(r, path, sizeof path);
    if (code == MN_META_OK && mode == MN_MODE_RECV) {
        uint64_t avail = mn_api_sa_meta_manager_free_space(r->dir);
        // The free space has to exceed both the whole content and one segment, so exactly enough
        // is refused. The application then gets a disk warning as well as the reply.
        if (avail <= r->total_size || avail <= MN_SEG_BYTES) {
            code = MN_META_DISK_SHORTAGE;
            MN_WARN("ENGINE_FAILURE_DISK_SHORTAGE\n");
            mn_api_send_engine_warning_alarm(tag, MN_WARN_DISK_FULL, MN_WARN_KIND, nullptr,
                                             __func__, __LINE__);
        }
    } else if (code == MN_META_OK) {
        struct stat st {};
        if (access(path, F_OK) != 0) {
            code = MN_META_CANT_ACCESS_FILE;
            MN_WARN("ENGINE_FAILURE_CANT_ACCESS_FILE\n");
        } else if (stat(path, &st) != 0) {
            MN_WARN("[#NG] stat fail\n");
        } else if (static_cast<uint64_t>(st.st_size) != r->total_size) {
            code = MN_META_INCORRECT;
            MN_WARN("ENGINE_FAILURE_INCORRECT_META_INFO total[%llu] st_size[%llu]\n",
                    static_cast<unsigned long long>(r->total_size),
                    static_cast<unsigned long long>(st.st_size));
        }
    }
    int is_new = 1;
    if (code == MN_META_OK) {
        int c = compatibility(r);
        // Values 0 and 1 tell whether state is reused; a refusal is recognised only by being
        // larger, so its codes must stay above 1.
        if (c > 1) {
            code = c;
            MN_WARN(c == MN_META_FILE_IS_USED ? "ENGINE_FAILURE_FILE_IS_USED\n"
                                              : "ENGINE_FAILURE_FILE_DOWNLOAD_COMPLETED\n");
        } else {
            is_new = c;
        }
    }
    // The record has not been linked yet, so freeing it is the whole clean-up.
    if (code != MN_META_OK) {
        freeRecord(r);
        reply(message, static_cast<uint8_t>(code));
        return code;
    }
    int opened;
    if (mode == MN_MODE_RECV) {
        // A new receive must not start from an old file of the same name. When state was copied
        // from another record, the file holds the data that state describes, so it is kept.
        if (is_new) unlink(path);
        opened = mn_client_check_local_availability(r, is_new);
    } else {
        opened = mn_client_load_library_file(r, is_new);
        // A sender has the entire file from the start; marked complete, it reports each packet as
        // present without bitmaps.
        if (opened) r->completed = 1;
    }
    if (!opened) {
        MN_WARN("mn_api_sa_meta_manager_process_file() fail\n");
        freeRecord(r);
        reply(message, MN_META_OPEN_FAILED);
        return MN_META_OPEN_FAILED;
    }
    // Linked only once the file is open, so no failure above has to take a record out of the list
    // again. The recount must follow at once, as the check below compares it with the list.
    mn_api_sa_meta_manager_add(&mc.meta_head, r);
    mc.meta_count = mn_api_sa_meta_manager_get_num(mc.meta_head);
    MN_INFO("[META] IN OK - APPTAG[0x%x]:MODE[%s]:CTID[0x%x]:DEST[0x%x]\n", tag,
            mode == MN_MODE_RECV ? "RX" : "TX", r->ctid, peer);
    reply(message, MN_META_OK);
    assert(mn_api_sa_meta_manager_check());
    return MN_META_OK;
}

int mn_api_sa_meta_manager_recv_del_meta_action(const uint8_t *message, int length) {
    return controlAction(message, length, Ctrl::Delete);
}
int mn_api_sa_meta_manager_recv_resume_meta_action(const uint8_t *message, int length) {
    return controlAction(message, length, Ctrl::Resume);
}
int mn_api_sa_meta_manager_recv_pause_meta_action(const uint8_t *message, int length) {
    return controlAction(message, length, Ctrl::Pause);
}
// Marks records exactly as a delete does; the shared action differs only in its logging and in
// clearing the caches at once.
int mn_api_sa_meta_manager_recv_cancel_meta_action(const uint8_t *message, int length) {
    return controlAction(message, length, Ctrl::Cancel);
}

}  // extern "C"
