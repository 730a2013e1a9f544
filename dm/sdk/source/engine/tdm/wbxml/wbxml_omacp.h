/*
 * OMA Client Provisioning decoder: a WBXML wap-provisioningdoc (as a bootstrap message carries
 * it) into a tree of characteristics and parms.
 *
 * The bootstrap processing is the only caller: it sets a WbxmlBuffer over the document, decodes
 * it into a root record of its own, reads the tree and destroys it. The root is a characteristic
 * without type; below it the tree holds at most three levels of characteristics, each with its
 * parms in document order. The decoder's only state is the WBXML decoder context in component
 * slot 13 (the attribute name and value buffers and the code page), which the engine creates at
 * start and destroys at stop. Built on the reading primitives of wbxml_common.h.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/wbxml/wbxml_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OmaCpParm {
    char *name;  /* owned */
    char *value; /* owned; "" when the document gave none */
    struct OmaCpParm *next;
} OmaCpParm;

typedef struct OmaCpCharacteristic {
    char *type; /* owned; null only in the root */
    OmaCpParm *firstParm;
    OmaCpParm *lastParm;
    struct OmaCpCharacteristic *firstChild;
    struct OmaCpCharacteristic *lastChild;
    struct OmaCpCharacteristic *next; /* next sibling */
} OmaCpCharacteristic;

/* Sizes of the context's attribute buffers, terminator included. */
#define WBXML_ATTR_NAME_SIZE 18
#define WBXML_ATTR_VALUE_SIZE 257

/* The WBXML decoder context (component slot 13). */
typedef struct WbxmlContext {
    char attrName[WBXML_ATTR_NAME_SIZE];   /* at most 17 bytes of name */
    char attrValue[WBXML_ATTR_VALUE_SIZE]; /* at most 256 bytes of value */
    uint8_t codePage;                      /* 0 or 1, for tag and attribute tokens alike */
} WbxmlContext;

/* Makes the zeroed context in its slot: 0, 0x12 when the slot is taken or no slot array exists,
 * 0x11 out of memory. */
uint16_t WBXML_Context_create(void);
/* Frees the context and clears its slot. */
uint16_t WBXML_Context_destroy(void);
/* The context, or null when it was not created. */
WbxmlContext *WBXML_Context_get(void);

/* Zeroes the root and decodes the document into it. 0; 0x6001 malformed; 0x6000 an attribute too
 * long for its buffer; 0x11 out of memory; 0x12 without decoder context. After a failure the tree
 * holds what was decoded so far and the caller destroys it as after a success. */
uint16_t WBXML_decodeOMACPMessage(WbxmlBuffer *document, OmaCpCharacteristic *root);
/* Frees every characteristic and parm below the root with their texts and clears the root's
 * child links, so that a second call does nothing. The root record stays the caller's. */
void WBXML_destroyTree(OmaCpCharacteristic *root);
/* Writes the tree below the root to the debug output, indented two spaces per depth level.
 * Values of secret parms (passwords, secrets, authentication data) are written masked. */
void WBXML_dumpTree(const OmaCpCharacteristic *root, int depth);

#ifdef __cplusplus
}
#endif
