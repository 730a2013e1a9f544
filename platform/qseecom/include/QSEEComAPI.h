/*
 * Secure-environment client interface of this machine's platform layer: loading and unloading a
 * secure application, sending it plain commands through the shared buffer and modified commands
 * that carry ION buffers, and the bus-bandwidth vote. The secure application itself runs inside
 * the stand-in (see platform/qseecom/qsee_control.h for what tests can observe and change).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded application. The first member is the shared buffer that requests and replies live in;
 * the rest of the record belongs to the platform. */
struct QSEECom_handle {
    unsigned char *ion_sbuffer;
};

/* One ION buffer of a modified command: its shareable descriptor and the byte offset in the
 * request at which the platform writes the buffer's 32-bit address. A descriptor of 0 marks an
 * unused entry. */
struct QSEECom_ion_fd_data {
    int32_t fd;
    uint32_t cmd_buf_offset;
};

#define QSEECOM_ION_FD_ENTRIES 4

struct QSEECom_ion_fd_info {
    struct QSEECom_ion_fd_data data[QSEECOM_ION_FD_ENTRIES];
};

/* Loads application `appname` from folder `path` with a shared buffer of `size` bytes and stores
 * a new handle in *handle. 0, or -1 with errno set. */
int QSEECom_start_app(struct QSEECom_handle **handle, const char *path, const char *appname,
                      uint32_t size);

/* Unloads the application and frees the handle; *handle becomes null. 0, or -1. */
int QSEECom_shutdown_app(struct QSEECom_handle **handle);

/* Sends a request of sbuf_len bytes at send_buf and waits for the reply of rbuf_len bytes at
 * rcv_buf; both must lie inside the handle's shared buffer. 0, or -1 with errno set. */
int QSEECom_send_cmd(struct QSEECom_handle *handle, void *send_buf, uint32_t sbuf_len,
                     void *rcv_buf, uint32_t rbuf_len);

/* As QSEECom_send_cmd, after writing the address of each ION buffer described in *ifd into the
 * request at its offset. */
int QSEECom_send_modified_cmd(struct QSEECom_handle *handle, void *send_buf, uint32_t sbuf_len,
                              void *resp_buf, uint32_t rbuf_len, struct QSEECom_ion_fd_info *ifd);

/* Raises (high) or lowers the bus bandwidth vote of the handle. 0, or -1. */
int QSEECom_set_bandwidth(struct QSEECom_handle *handle, bool high);

#ifdef __cplusplus
}
#endif
