// The HTTP streaming server: a local media player fetches a streaming content by its name while
// it is still arriving, and gets its bytes from the content's partial files as their segments
// come in, whole or from a byte offset, with a length or as one chunk. Nothing in the engine
// starts the server; mn_qos_get_port is 0 until its loop runs.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "wifidirect/engine/mn_api_sa_meta_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the server needs of the engine (made by mn_client_qos_http_interface_init): the versions
// above which a length is sent instead of a chunk.
typedef struct mn_qos_http_if {
    float chunked_support_version;
    float engine_version;
} mn_qos_http_if;

#define MESHON_STREAMING_CHUNKED_SUPPORT_VERSION 2.3f

typedef struct qos_http {
    char path[MN_META_PATH];
    uint16_t port;
    int sock;
    const mn_qos_http_if *intf;
    float player_version;  // read from the request's headers; 0 when none is given
    float chunked_support_version;
    double stream_start;
    uint64_t sent;
} qos_http;

void mn_qos_http_init(const mn_qos_http_if *intf);
void mn_qos_http_destroy(void);
// The server loop: one connection at a time until the exit flag is set or the socket is closed.
int mn_qos_http_streaming_server(void);
// A listening socket on 127.0.0.1 (the player is local) at *port; 0 takes a free port, which is
// written back. -1 when it cannot be made.
int httpd_conf(uint16_t *port, int backlog);
// One request on a connected socket; the caller closes it.
void accept_request(int sock, int number);
// One line of at most size - 1 bytes: CR LF or a lone CR ends it as LF; the LF stays and a NUL
// follows. The count of bytes stored.
int get_line(int sock, char *buffer, int size);
int mn_qos_get_port(void);

// Positions in a content: the packet in its segment, the segment in its block, the block.
int byte_to_pid(uint64_t offset);
int byte_to_sid(uint64_t offset);
uint32_t byte_to_cid(uint64_t offset);
void inc_cid_sid(uint32_t *cid, int *sid);
void dec_cid_sid(uint32_t *cid, int *sid);

#ifdef __cplusplus
}
#endif
