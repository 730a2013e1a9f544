/*
 * The tree manager: the device-management commands (Add, Copy, Delete, Get, Replace, Exec and the
 * large-object forms of Add and Replace) on the management tree for one principal, with the
 * access checks that guard them.
 *
 * A principal is the running account's server identifier, an application's id followed by
 * ".localhost" (the TMAN_TDM_ forms make it from the id), or the empty string for the unrestricted
 * local caller, which passes every access check (the permanent-node and Security rules still
 * apply). The TMAN_ functions take no lock: the engine thread calls them inside a trigger run,
 * which holds the tree mutex, and the public tree interface takes it around each call.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/tree/tree.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TMAN_CHECK_NODE 0
#define TMAN_CHECK_ACL_CHANGE 1
#define TMAN_CHECK_ACL_ONLY 2

#define TMAN_PRINCIPAL_SIZE 257
#define TMAN_MAX_APPLICATION_ID 246

/* Session command kinds of the large-object store. */
#define TMAN_CMD_ADD 1
#define TMAN_CMD_REPLACE 9

/* Utilities. */
uint16_t TMAN_checkAcl(const TREE_Node *node, uint32_t accessType, int32_t mode,
                       const char *principal);
/* 1 when the ACL text grants the command to the principal ("*" or an exact entry). */
int32_t TMAN_aclGrants(const char *acl, const char *command, const char *principal);
/* Removes the server identifier from the ACL text: 0 with *out a new text (null when nothing was
 * removed); 0x10 for an entry without '='; 0x11. isRoot replaces an emptied entry by "*". */
uint16_t TMAN_pruneAclText(const char *acl, const char *serverId, int32_t isRoot, char **out);
int32_t TMAN_checkPrefix(const char *uri, const char *prefix, const char **remainder);
const char *TMAN_nodeName(const char *uri);
void TMAN_programId(char *buffer, const char *applicationId);
uint32_t TMAN_programIdSize(const char *applicationId);
uint16_t TMAN_validateReplaceOnPermanentNode(const TREE_Node *node, const char *property,
                                             const char *newValue);
uint16_t TMAN_init(void);
void TMAN_term(void);

/* Commands for a principal. */
uint16_t TMAN_getProperty(const char *principal, const char *uri, const char *property,
                          char *buffer, uint32_t size, uint32_t *length);
uint16_t TMAN_getValue(const char *principal, const char *uri, char *buffer, uint32_t size,
                       uint32_t *length);
uint16_t TMAN_TNDS_getValue(const char *principal, const char *uri, uint32_t *size, int8_t listBits,
                            TndsMgmtTree *tree);
uint16_t TMAN_addNode(const char *principal, const char *uri, const char *type, const char *format,
                      const char *value, uint32_t length, int32_t isLeaf);
uint16_t TMAN_addNodeEx(const char *principal, const char *uri, const char *type,
                        const char *format, const char *value, uint32_t length, int32_t isLeaf,
                        uint32_t access);
uint16_t TMAN_validateAdd(const char *principal, const char *uri);
uint16_t TMAN_deleteNode(const char *principal, const char *uri);
uint16_t TMAN_validateDelete(const char *principal, const char *uri);
uint16_t TMAN_replaceProperty(const char *principal, const char *uri, const char *property,
                              const char *value, uint32_t length);
uint16_t TMAN_replaceValue(const char *principal, const char *uri, const char *type,
                           const char *format, const char *value, uint32_t length);
uint16_t TMAN_validateReplaceValue(const char *principal, const char *uri, const char *type,
                                   const char *format);
uint16_t TMAN_setValueOnly(const char *principal, const char *uri, const char *value,
                           uint32_t length);
uint16_t TMAN_copyLeaf(const char *principal, const char *targetUri, const char *sourceUri);
uint16_t TMAN_execNode(const char *principal, const char *uri, const uint8_t *data, uint32_t size,
                       const char *correlator);
uint16_t TMAN_loAddStart(const char *principal, const char *uri, const char *type,
                         const char *format, uint32_t totalSize);
uint16_t TMAN_loAddAbort(const char *uri);
uint16_t TMAN_loReplaceStart(const char *principal, const char *uri, const char *type,
                             const char *format, uint32_t totalSize);
uint16_t TMAN_loReplaceAbort(const char *uri);
uint16_t TMAN_loStoreData(const char *uri, uint32_t offset, const uint8_t *data, uint32_t length,
                          uint32_t totalSize, const char *format, const char *type,
                          int32_t commandKind);
uint16_t TMAN_findValue(const char *uri, const char *name, const char *value, uint32_t valueLength,
                        char *path, uint32_t size, uint32_t *pathLength);

/* The same for an application id (null: the unrestricted local caller). */
uint16_t TMAN_TDM_getProperty(const char *applicationId, const char *uri, const char *property,
                              char *buffer, uint32_t size, uint32_t *length);
uint16_t TMAN_TDM_getValue(const char *applicationId, const char *uri, char *buffer, uint32_t size,
                           uint32_t *length);
uint16_t TMAN_TDM_addInterior(const char *applicationId, const char *uri, const char *type);
uint16_t TMAN_TDM_addLeaf(const char *applicationId, const char *uri, const char *type,
                          const char *format, const char *value, uint32_t length);
uint16_t TMAN_TDM_addLeafEx(const char *applicationId, const char *uri, const char *type,
                            const char *format, const char *value, uint32_t length,
                            uint32_t access);
uint16_t TMAN_TDM_deleteNode(const char *applicationId, const char *uri);
uint16_t TMAN_TDM_replaceProperty(const char *applicationId, const char *uri, const char *property,
                                  const char *value, uint32_t length);
uint16_t TMAN_TDM_replaceValue(const char *applicationId, const char *uri, const char *type,
                               const char *format, const char *value, uint32_t length);
uint16_t TMAN_TDM_copyLeaf(const char *applicationId, const char *targetUri, const char *sourceUri);
uint16_t TMAN_TDM_execNode(const char *applicationId, const char *uri, const uint8_t *data,
                           uint32_t size);

#ifdef __cplusplus
}
#endif
