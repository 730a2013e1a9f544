// The link's common allocator for the tag-operation fuzz targets, which build the engine without
// the link: plain malloc and free, as the link's own.
#include <cstdlib>

#include "nfc/controller/vnfc_occupation.h"

extern "C" void *LIBCOM_malloc(size_t size) { return size == 0 ? nullptr : malloc(size); }
extern "C" void LIBCOM_free(void *block) { free(block); }
