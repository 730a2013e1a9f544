/*
 * Marks the few functions that libnfc_tavi.so exports; everything else stays hidden.
 */
#pragma once

#define NFC_EXPORT __attribute__((visibility("default")))
