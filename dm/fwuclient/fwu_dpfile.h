/*
 * The firmware-update client's update-package path.
 *
 * The client keeps the path of the package file in the registry value "package_path" under the
 * empty key; the engine's update-package layer asks for it each time it opens the package.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the path buffer, terminator included. */
#define FWU_DPFILE_NAME_SIZE 512

/* The client's debug flag (defined with the engine binding): when set, a few services log more. */
extern int g_debug_qxa;

/* The package path in a static buffer overwritten by the next call; never null, empty when the
 * registry holds no usable path. */
const char *getDPFileName(void);

#ifdef __cplusplus
}
#endif
