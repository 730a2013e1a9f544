/*
 * Basic OpenMAX IL 1.1.2 types of this machine's platform layer: fixed-width integers, the
 * boolean, the opaque handle and the version record, as the core and its components exchange
 * them across library boundaries.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;
typedef int64_t OMX_TICKS;

typedef void *OMX_PTR;
typedef char *OMX_STRING;
typedef void *OMX_HANDLETYPE;
typedef unsigned char OMX_UUIDTYPE[128];

typedef enum OMX_BOOL {
    OMX_FALSE = 0,
    OMX_TRUE = 1,
    OMX_BOOL_MAX = 0x7FFFFFFF,
} OMX_BOOL;

/* Version of a component or of the OpenMAX IL standard it follows: four bytes, major first. */
typedef union OMX_VERSIONTYPE {
    struct {
        OMX_U8 nVersionMajor;
        OMX_U8 nVersionMinor;
        OMX_U8 nRevision;
        OMX_U8 nStep;
    } s;
    OMX_U32 nVersion;
} OMX_VERSIONTYPE;

/* The version this layer implements. */
enum {
    OMX_VERSION_MAJOR = 1,
    OMX_VERSION_MINOR = 1,
    OMX_VERSION_REVISION = 2,
    OMX_VERSION_STEP = 0,
};

#ifdef __cplusplus
}
#endif
