/*
 * The WSP push header parser. Server notifications and provisioning documents reach the phone as
 * connectionless WSP Push PDUs; QXA_WSP_parse checks the PDU type and content type, reads the
 * three push headers the engine cares about (SEC, MAC, X-Wap-Application-Id) and says where the
 * body starts. The engine's push entry points (qxa_api.cc, the NIA store) use the body when the
 * parse succeeds and take the whole input as a bare notification package when it does not.
 *
 * The parser allocates nothing and keeps no state; it may be called from any thread.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXA_WSP_Header {
    uint32_t contentType;
    int32_t securityType; /* -1 without SEC header */
    const char *mac;      /* the 40 characters inside the input, or null */
    const uint8_t *body;
    uint32_t bodyLength;
    uint32_t applicationId;
    uint32_t transactionId;
} QXA_WSP_Header;

/* Push PDU type. */
#define QXA_WSP_PDU_PUSH 6
/* Accepted content-type codes: the well-known short forms and the long 0x318 form. */
#define QXA_WSP_CT_SYNCML_NOTIFICATION 196 /* 0xC4 */
#define QXA_WSP_CT_PROVISIONING 182        /* 0xB6 */
#define QXA_WSP_CT_CONNECTIVITY_WBXML 194  /* 0xC2 */
#define QXA_WSP_CT_BOOTSTRAP 216           /* 0xD8: refused by the push entry points */
#define QXA_WSP_CT_LONG_FORM 792           /* 0x02 0x03 0x18 */
/* Result when a MAC value is not ended by its zero byte. */
#define QXA_ERR_WSP_MAC QXA_ERR_FAILURE
/* Characters of a MAC header value (before its zero byte). */
#define QXA_WSP_MAC_LENGTH 40

/*
 * Reads the push header of length bytes at data into *header (cleared first; security type -1 and
 * application id 0 when the headers do not carry them). The MAC and body pointers point into data.
 * The headers length is a WSP uintvar. 0; 0x12 for a null data or header; 0x6001 when the input is
 * not an accepted Push PDU, is cut short, has a headers length shorter than its content type or a
 * header that runs past the header block, or has no body byte; 0x10 when a MAC is not followed by
 * its zero byte.
 */
uint16_t QXA_WSP_parse(const uint8_t *data, uint32_t length, QXA_WSP_Header *header);

/*
 * The notification carried by a pushed message: the WSP body when data parses as a Push PDU, else
 * the whole message. 0; 0x6211 when the PDU's content type is a bootstrap, which the
 * notification entry points refuse.
 */
uint16_t QXA_WSP_pushBody(const uint8_t *data, uint32_t length, const uint8_t **body,
                          uint32_t *bodyLength);

#ifdef __cplusplus
}
#endif
