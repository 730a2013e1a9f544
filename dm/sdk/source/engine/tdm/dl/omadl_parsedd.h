/*
 * Download descriptor parser: reads an OMA download descriptor (an XML document whose root is
 * "media") and hands each recognised field to the downloader context with
 * QXA_Downloader_setDdAttribute. It is a small scanner, not a general XML parser: an optional XML
 * declaration, comments and processing instructions before the root and between its children, the
 * root start tag with at most the descriptor namespace attribute, and a flat list of child elements
 * with text or CDATA content. It works in place on the caller's buffer (names, values and ends of
 * values are cut with NUL bytes, entities and character references are decoded where they stand),
 * allocates nothing and stops at the first thing it does not accept.
 *
 * The download client calls it once per descriptor on the engine thread.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The namespace the root element may name in its one "xmlns" attribute. */
#define OMADL_DD_NAMESPACE "http://www.openmobilealliance.org/xmlns/dd"

/*
 * Parses the descriptor in document[0..length). The document must hold a NUL among its first
 * length bytes or at index length; nothing at or beyond that NUL is read. Returns 1 when the whole
 * descriptor up to "</media>" was accepted, 0 otherwise. Fields accepted before a failure stay in
 * the descriptor record, which is not cleared first. The document is changed in place either way.
 * A character reference is written as its UTF-8 bytes; a reference to 0, to a surrogate or above
 * 0x10FFFF is refused.
 */
int32_t OMADL_parseDD(char *document, uint32_t length);

#ifdef __cplusplus
}
#endif
