// The content list: one record per content that an application sends or receives, the add,
// delete, pause, resume and cancel actions that change it, the searches the transfer code uses,
// the segment bitmaps and packet-bitmap store of each record, and the garbage pass that frees
// deleted records. The list lives in `mc` (head, visible count, current index) and is guarded by
// the three meta locks of `mc`; the dispatcher holds all three around an action, the state
// machine holds the list lock around the garbage pass and the request cycle, and the packet
// handler holds the data-receive lock.
//
// Geometry: packets of 1416 bytes, 200 packets a segment, 200 segments a chunk, at most 200
// chunks a record. A record is visible when it is neither deleted (`bNotUsed`) nor paused;
// present when it is not deleted.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "wifidirect/connection/mn_result.h"

#ifdef __cplusplus
extern "C" {
#endif

static constexpr int MN_PKT_SIZE = 1416;
static constexpr int MN_PKTS_PER_SEG = 200;
static constexpr int MN_SEGS_PER_CHUNK = 200;
static constexpr int MN_MAX_CHUNKS = 200;
static constexpr int MN_SEG_BYTES = MN_PKT_SIZE * MN_PKTS_PER_SEG;  // 283200
static constexpr int MN_BITMAP_BYTES = 25;
static constexpr int MN_PBM_BLOCK = 100;
static constexpr int MN_PARTIAL_SEGS = 50;
static constexpr int MN_PARTIAL_BYTES = MN_PARTIAL_SEGS * MN_SEG_BYTES;  // 14160000
static constexpr int MN_MAX_PARTIAL_FILES = 800;
static constexpr int MN_MAX_REQUESTERS = 20;
static constexpr int MN_META_PATH = 1024;
static constexpr int MN_MODE_SEND = 1;
static constexpr int MN_MODE_RECV = 2;
static constexpr int MN_SVC_FILE = 0;
static constexpr int MN_SVC_STREAMING = 1;
static constexpr int MN_ADD_META_BODY = 1070;
static constexpr int MN_META_CTRL_BODY = 7;
static constexpr int MN_PROGRESS_SEND = 1;
static constexpr int MN_PROGRESS_RECV = 2;
static constexpr int MN_ALL_APPS = 0xFFFF;

// Result codes of the content replies (body byte 0).
static constexpr int MN_META_OK = 0;
static constexpr int MN_META_DISK_SHORTAGE = 20;
static constexpr int MN_META_BODY_SIZE = 105;
static constexpr int MN_META_FILE_IS_USED = 106;
static constexpr int MN_META_NOT_FOUND = 107;
static constexpr int MN_META_EXISTS = 108;
static constexpr int MN_META_CANT_ACCESS_FILE = 110;
static constexpr int MN_META_INCORRECT = 111;
static constexpr int MN_META_EXCEEDS_MAXIMUM = 112;
static constexpr int MN_META_CONFLICT = 113;
static constexpr int MN_META_EXCEEDS_MEMORY = 114;
static constexpr int MN_META_DOWNLOAD_COMPLETED = 115;
static constexpr int MN_META_SERVICE_NOT_SUPPORTED = 116;
static constexpr int MN_META_OVERLAP_CID = 117;
static constexpr int MN_META_OPEN_FAILED = 156;
static constexpr int MN_META_NOADDR_FROM_DUID = 181;
static constexpr int MN_META_NOT_REGISTERED = 255;  // no reply at all
static constexpr int MN_WARN_LOCAL_FILE = 9;
static constexpr int MN_WARN_DISK_FULL = 20;

// Progress record sent to applications as it stands: ctid big-endian, bytes moved (host order
// here, big-endian in a report), kind.
typedef struct mn_progress {
    uint32_t ctid_be;
    uint64_t moved;
    uint8_t kind;
} mn_progress;

struct mn_tcp_data_node;

typedef struct mn_sa_meta {
    uint8_t bNotUsed;
    uint8_t ref_count;
    int8_t tcp_sock_count;
    struct mn_tcp_data_node *tcp_socks;  // data sockets of this content (content_sock_lock)
    uint32_t ctid;
    uint8_t paused;
    uint8_t remove_files;
    uint16_t apptag;
    uint32_t changed_sec, changed_usec;
    uint64_t total_size;
    uint32_t cur_cid;
    int32_t cur_sid;
    double stream_start_threshold;
    double rate;
    uint32_t cid_first, cid_last;
    uint32_t sid_first;
    int32_t sid_last;
    uint32_t pid_first;
    int32_t pid_last;
    uint32_t epsize;
    int32_t mode;
    char name[MN_META_PATH];
    char dir[MN_META_PATH];
    uint32_t player_started;
    uint32_t svckind;
    int fd;
    FILE *fp;  // unused by this engine: every read and write goes through fd at its offset
    int partial_fd[MN_MAX_PARTIAL_FILES];  // -1 when closed
    uint32_t completed;
    uint8_t peer_duid[16];
    uint32_t txid;
    mn_progress progress;
    uint32_t data_pkts;
    uint8_t completion_report;
    int32_t stream_pos;
    int32_t highest_seg;
    int32_t stream_lead;
    uint8_t stream_read_flag;
    uint32_t stream_read_cid;
    int32_t stream_read_sid;
    uint8_t local_cbm[MN_MAX_CHUNKS][MN_BITMAP_BYTES];
    uint8_t ***pbm;  // [chunk][segment] -> 100-byte block, or null
    uint8_t all_present[MN_BITMAP_BYTES];
    uint32_t requester_ids[MN_MAX_REQUESTERS];
    uint32_t last_requester;
    uint16_t requester_count;
    uint8_t src_duid[16];
    uint8_t disk_full;  // the disk-full warning was sent and space has not returned
    struct mn_sa_meta *next;
} mn_sa_meta;

// Application actions: the whole message, head included. The result code replied, or 255
// (no reply) when the head's tag is not registered.
int mn_api_sa_meta_manager_recv_add_meta_action(const uint8_t *message, int length);
int mn_api_sa_meta_manager_recv_del_meta_action(const uint8_t *message, int length);
int mn_api_sa_meta_manager_recv_resume_meta_action(const uint8_t *message, int length);
int mn_api_sa_meta_manager_recv_pause_meta_action(const uint8_t *message, int length);
int mn_api_sa_meta_manager_recv_cancel_meta_action(const uint8_t *message, int length);

// List operations on the list of `mc` (the head is passed as the system's callers do).
void mn_api_sa_meta_manager_add(mn_sa_meta **head, mn_sa_meta *record);
int mn_api_sa_meta_manager_get_num(mn_sa_meta *head);
mn_sa_meta *mn_api_sa_meta_manager_get_at(mn_sa_meta *head, int index);
mn_sa_meta *mn_api_sa_meta_manager_get_first(mn_sa_meta *head);
mn_sa_meta *mn_api_sa_meta_manager_get_next(mn_sa_meta *record);
mn_sa_meta *mn_api_sa_meta_manager_get_first_stat_pause(mn_sa_meta *head);
mn_sa_meta *mn_api_sa_meta_manager_get_next_stat_pause(mn_sa_meta *record);
int mn_api_sa_meta_manager_get_index(mn_sa_meta *head, const mn_sa_meta *record);
int mn_api_sa_meta_manager_get_index_if_same_meta_info(mn_sa_meta *head, const mn_sa_meta *record);
mn_sa_meta *mn_api_sa_meta_manager_search_all_by_content_id(mn_sa_meta *head, uint32_t ctid);
mn_sa_meta *mn_api_sa_meta_manager_search_by_apptag_and_cid(mn_sa_meta *head, uint16_t apptag,
                                                            uint32_t cid);
mn_sa_meta *mn_api_sa_meta_manager_search_all_by_apptag_and_cid(mn_sa_meta *head, uint16_t apptag,
                                                                uint32_t cid);
mn_sa_meta *mn_api_sa_meta_manager_search_match_name(mn_sa_meta *head, const char *text);
mn_sa_meta *mn_api_sa_meta_manager_search_by_name(mn_sa_meta *head, const char *name);
mn_sa_meta *mn_api_sa_meta_manager_get_content_if_compatibility_all(mn_sa_meta *head, uint32_t ctid,
                                                                    int mode);
int mn_api_sa_meta_manager_is_exist_meta_info(mn_sa_meta *head, const mn_sa_meta *record);
int mn_api_sa_meta_manager_is_exist_conflict_content(mn_sa_meta *head, const mn_sa_meta *record);
int mn_api_sa_meta_manager_is_exist_compatibility_content_all(mn_sa_meta *head,
                                                              const mn_sa_meta *record);
int mn_api_sa_meta_manager_is_same_file(const mn_sa_meta *a, const mn_sa_meta *b);
int mn_api_sa_meta_manager_is_using_file(mn_sa_meta *head, const mn_sa_meta *record);
int mn_api_sa_meta_manager_is_can_remove_file(mn_sa_meta *head, const mn_sa_meta *record);
int mn_api_sa_meta_manager_is_supported_service(uint32_t kind);
int mn_api_sa_meta_manager_is_streaming_service(const mn_sa_meta *record);
int mn_api_sa_meta_manager_is_partial_save(const mn_sa_meta *record);
int mn_api_sa_meta_manager_is_same_apptag(const mn_sa_meta *record, uint16_t apptag);
int mn_api_sa_meta_manager_is_using(const mn_sa_meta *record);
void mn_api_sa_meta_manager_update_changed_time(mn_sa_meta *record);
void mn_api_sa_meta_manager_update_other_meta(mn_sa_meta *head, mn_sa_meta *record);
int mn_api_sa_meta_manager_reserve_del(uint16_t apptag, uint32_t ctid);
int mn_api_sa_meta_manager_reserve_pause(uint16_t apptag, uint32_t ctid);
int mn_api_sa_meta_manager_reserve_resume(uint16_t apptag, uint32_t ctid);
int mn_api_sa_meta_manager_reserve_remove_file(uint16_t apptag, uint32_t ctid);
void mn_api_sa_meta_manager_reserve_del_all(uint16_t apptag);
void mn_api_sa_meta_manager_reserve_pause_all(uint16_t apptag);
void mn_api_sa_meta_manager_reserve_resume_all(uint16_t apptag);
void mn_api_sa_meta_manager_reserve_remove_file_all(uint16_t apptag);
int mn_api_sa_meta_manager_reserve_range_del(uint16_t apptag, uint32_t cid);
void mn_api_sa_meta_manager_add_ref(mn_sa_meta *record);
void mn_api_sa_meta_manager_release(mn_sa_meta *record);

// Packet-bitmap store. malloc_sbm: 1 when every table and block exists, 0 when an allocation
// failed (the part built stays with the record). get_pbm: the 25-byte bitmap of (cid, sid), the
// all-present bitmap for a complete record, null when (cid, sid) lies outside the record or the
// store cannot be had. memcpy_sbm copies the segments both records have.
int mn_api_sa_meta_manager_malloc_sbm(mn_sa_meta *record);
void mn_api_sa_meta_manager_free_sbm(mn_sa_meta *record);
int mn_api_sa_meta_manager_memcpy_sbm(mn_sa_meta *target, const mn_sa_meta *source);
uint8_t *mn_api_sa_meta_manager_get_pbm(mn_sa_meta *record, uint32_t cid, int32_t sid);

void mn_api_sa_meta_manager_free_node(mn_sa_meta *record, int force);
void mn_api_sa_meta_manager_del_all(void);
void mn_api_sa_meta_manager_garbage(void);
void mn_api_sa_meta_manager_show_all(void);
int mn_api_sa_meta_cur_delete_all_tcp_sock(void);
int mn_api_sa_meta_shutdown_all_tcp_sock_by_ip(uint32_t ip);
void mn_api_sa_meta_manager_rename_swap_file(mn_sa_meta *record);
// Progress entries of one application (kind 0: the content ctid, kind 1: all present records);
// at most max 13-byte entries, their count; -1 when the content is unknown, 0 when it belongs to
// another application.
int mn_api_sa_meta_manager_progress_entries(uint16_t apptag, int kind, uint32_t ctid, uint8_t *out,
                                            int max);

// Geometry helpers.
uint64_t mn_api_sa_meta_manager_total_size(const mn_sa_meta *record);
// Number of segments in chunk (cid - cid_first): 200, or sid_last + 1 in the last chunk.
int mn_api_sa_meta_manager_segs_in_chunk(const mn_sa_meta *record, uint32_t cid);
// 1 when (cid, sid) names a segment of the record.
int mn_api_sa_meta_manager_has_segment(const mn_sa_meta *record, uint32_t cid, int32_t sid);
// Packets in segment (cid, sid): 200, or pid_last + 1 in the last one.
int mn_api_sa_meta_manager_pkts_in_segment(const mn_sa_meta *record, uint32_t cid, int32_t sid);
int mn_api_sa_meta_manager_partial_count(const mn_sa_meta *record);
// Invariant checker of the list and its counters: 1 when sound.
int mn_api_sa_meta_manager_check(void);

// Test seam: the free bytes of the file system holding a directory (default: statfs).
typedef uint64_t (*mn_free_space_fn)(const char *dir);
void mn_api_sa_meta_manager_set_free_space_fn(mn_free_space_fn fn);
uint64_t mn_api_sa_meta_manager_free_space(const char *dir);

#ifdef __cplusplus
}
#endif
