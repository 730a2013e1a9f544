/*
 * ION memory allocator of this machine's platform layer: allocate, map (to a shareable
 * descriptor) and free requests on an opened ION device. An allocation is an anonymous memory
 * file of the requested length; its descriptor is what the map request hands out and what the
 * secure-environment stand-in reads the buffer through.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int ion_user_handle_t;

/* The secure-communication heap (heap id 27). */
#define ION_QSECOM_HEAP_ID 27
#define ION_HEAP(id) (1u << (id))

struct ion_allocation_data {
    size_t len;               /* a positive multiple of 4096 */
    size_t align;             /* 4096 */
    unsigned heap_id_mask;    /* ION_HEAP(ION_QSECOM_HEAP_ID) */
    unsigned flags;           /* 0 */
    ion_user_handle_t handle; /* out: non-zero on success */
};

/* The allocate request. 0, or -1 with errno set. */
int ion_alloc(int fd, struct ion_allocation_data *data);

/* The map request: a new shareable descriptor of the buffer in *share_fd (the caller closes it).
 * 0, or -1 with errno set. */
int ion_map(int fd, ion_user_handle_t handle, int *share_fd);

/* The free request. 0, or -1 with errno set. */
int ion_free(int fd, ion_user_handle_t handle);

/* The ION device node: "/dev/ion", or the value of TAVI_ION_DEVICE. */
const char *ion_device_path(void);

#ifdef __cplusplus
}
#endif
