// Progress, completion and start-playout messages to applications and peers, the application
// status, and the measurement step of the state machine (mn_client_progress.cc).
#pragma once

#include <stdint.h>

#include "wifidirect/engine/mn_api_sa_meta_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

// Message types and body sizes. The remote progress goes to a peer's control port as type 137,
// the type that an application's echo request (MN_REQ_ECHO) has there.
static constexpr int MN_SIG_LOCAL_PROGRESS = 116;
static constexpr int MN_SIG_START_PLAYOUT = 117;
static constexpr int MN_SIG_LOCAL_COMPLETED = 138;
static constexpr int MN_SIG_REMOTE_COMPLETED = 140;
static constexpr int MN_LOCAL_PROGRESS_BODY = 21;
static constexpr int MN_REMOTE_PROGRESS_BODY = 29;
static constexpr int MN_LOCAL_COMPLETED_BODY = 13;
static constexpr int MN_REMOTE_COMPLETED_BODY = 34;
static constexpr int MN_START_PLAYOUT_BODY = 1026;
static constexpr int MN_START_PLAYOUT_URL = 1024;
static constexpr int MN_URL_SIZE = 1280;

// Application status bits (the application record's app_stat).
enum {
    MN_APP_STAT_ACTIVE = 0x01,
    MN_APP_STAT_DOWNLOADING = 0x02,
    MN_APP_STAT_UPLOADING = 0x04,
    MN_APP_STAT_BOTH = 0x08,
    MN_APP_STAT_DOWN_PAUSED = 0x10,
    MN_APP_STAT_UP_PAUSED = 0x20,
    MN_APP_STAT_DOWN_REMOVING = 0x40,
    MN_APP_STAT_UP_REMOVING = 0x80,
};

// The streaming player's URL, content name and folder, set when a player is started.
extern char gUrl[MN_URL_SIZE];
extern char gStreamingFilename[MN_META_PATH];
extern char gHttpPath[MN_META_PATH];

// The callers hold mc.meta_list_lock: the peers of a record are found in the content list.
void mn_client_send_progress_to_app(struct mn_sa_meta *record);
void mn_client_send_progress_complete_to_app(struct mn_sa_meta *record);
// The application status over the present records (the caller holds mc.meta_list_lock).
uint8_t mn_client_confirm_app_status(uint16_t apptag);
// Message 117 to the application's port on 127.0.0.1; -1 when it was not sent.
int mn_client_send_start_player(const char *url, uint16_t apptag);
// Takes mc.meta_list_lock itself.
void mn_client_do_measurement(void);
void mn_client_debug_self_info(void);
// The index of the first string whose last length characters equal text; -1 when none.
int mn_client_get_opt_tail(int count, char **strings, const char *text, int length);

#ifdef __cplusplus
}
#endif
