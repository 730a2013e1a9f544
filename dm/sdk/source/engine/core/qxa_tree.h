/*
 * The public tree interface: the management tree as the application and the engine's management
 * objects see it. Every call acts as the unrestricted local caller (no access-type flag or ACL is
 * checked; the permanent-node rules, the Security word, the callbacks and the notifies apply) and
 * holds the recursive tree mutex for its whole duration, so that it never interleaves with a
 * trigger run of the engine thread. Callbacks run inside a call may call this interface again.
 *
 * A length in/out argument carries the buffer size in and the value's full length out; values are
 * copied without terminator. A null URI, name, property or ACL text, a null value with a non-zero
 * length, or a missing out-parameter gives 0x6001.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/tree/tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A URI without the separator its ancestor needs gives QXA_ERR_PART_MISSING (qxa_pl.h). */

/* Nodes. */
uint16_t QXA_Tree_addLeafNode(const char *uri, const char *format, const char *type,
                              const char *value, uint32_t length);
uint16_t QXA_Tree_addChildLeafNode(const char *parentUri, const char *name, const char *format,
                                   const char *type, const char *value, uint32_t length);
uint16_t QXA_Tree_addChildLeafNodeEx(const char *parentUri, const char *name, const char *format,
                                     const char *type, const char *value, uint32_t length,
                                     uint32_t access);
uint16_t QXA_Tree_addInteriorNode(const char *uri, const char *type);
uint16_t QXA_Tree_addInteriorChildNode(const char *parentUri, const char *name, const char *type);
uint16_t QXA_Tree_deleteNode(const char *uri);
int32_t QXA_Tree_nodeExists(const char *uri);
uint16_t QXA_Tree_writeToPersistentStorage(void);

/* Values. */
uint16_t QXA_Tree_getStringValue(const char *uri, char *buffer, uint32_t *length);
uint16_t QXA_Tree_getBinValue(const char *uri, uint8_t *buffer, uint32_t *length);
char *QXA_Tree_getStringValueDup(const char *uri, uint16_t *result);
uint16_t QXA_Tree_replaceStringValue(const char *uri, const char *text);
uint16_t QXA_Tree_replaceBinValue(const char *uri, const uint8_t *data, uint32_t length);
uint16_t QXA_Tree_getUintValue(const char *uri, uint32_t *value);
uint16_t QXA_Tree_replaceUintValue(const char *uri, uint32_t value);
/* 0x6005 for an empty value, non-digit text, or a number outside the signed 32-bit range. */
uint16_t QXA_Tree_getIntValue(const char *uri, int32_t *value);
uint16_t QXA_Tree_replaceIntValue(const char *uri, int32_t value);
uint16_t QXA_Tree_getBoolValue(const char *uri, int32_t *value);
uint16_t QXA_Tree_replaceBoolValue(const char *uri, int32_t flag);

/* Properties and ACLs. */
uint16_t QXA_Tree_getProperty(const char *uri, const char *property, char *buffer,
                              uint32_t *length);
uint16_t QXA_Tree_replaceProperty(const char *uri, const char *property, const char *value,
                                  uint32_t length);
uint16_t QXA_Tree_replaceACL(const char *uri, const char *acl);
uint16_t QXA_Tree_getACL(const char *uri, char *buffer, uint32_t *length);

/* Callbacks and external storage. */
uint16_t QXA_Tree_registerExternalStorage(const char *uri, QXA_Tree_ReadExternalCB readFunc,
                                          QXA_Tree_WriteExternalCB writeFunc, void *context);
uint16_t QXA_Tree_registerExternalStorageSubtree(const char *uri, QXA_Tree_ReadExternalCB readFunc,
                                                 QXA_Tree_WriteExternalCB writeFunc, void *context);
void *QXA_Tree_getExternalStorageContext(const char *uri);
char *QXA_Tree_getExternalNodeURIDup(void);
uint16_t QXA_Tree_registerExecute(const char *uri, QXA_Tree_ExecuteFunc callback, void *context);
uint16_t QXA_Tree_registerDelete(const char *uri, QXA_Tree_DeleteCB callback, void *context);
uint16_t QXA_Tree_registerDeleteSubtree(const char *uri, QXA_Tree_DeleteCB callback, void *context);
uint16_t QXA_Tree_registerAdd(const char *uri, QXA_Tree_AddCB callback, void *context);
uint16_t QXA_Tree_registerAddSubtree(const char *uri, QXA_Tree_AddCB callback, void *context);
uint16_t QXA_Tree_registerReplace(const char *uri, QXA_Tree_ReplaceCB callback, void *context);
uint16_t QXA_Tree_registerPreExecNotify(QXA_Tree_PreExecNotifyCB callback, void *context);
uint16_t QXA_Tree_registerAclNotify(QXA_Tree_AclNotifyCB callback);
uint16_t QXA_Tree_registerReplaceNotify(QXA_Tree_ReplaceCB callback, void *context);

#ifdef __cplusplus
}
#endif
