// Content text services of the host bridge: the SJIS-to-UTF-8 conversion that the byte stream
// and the script machine apply to content texts (declared in content/base/pz_str_code.h), and
// path normalisation against a base or the player's project directory.
#pragma once

#include "content/base/pze_instance.h"
#include "content/base/pz_str_code.h"

// Room of a normalised path, terminator included.
constexpr int kPzeNormalPathSize = 1024;

// Into `out` (kPzeNormalPathSize bytes): `path` with every '\' turned into '/', a trailing ".*"
// (on a path of two or more characters) dropped, and `base` in front of a relative path. False
// (out emptied) when the result does not fit.
bool NormalizePath(const char *path, const char *base, char *out);
// The same with the instance's project directory as the base (none without a player).
bool NormalizePath(PZE_INSTANCE *instance, const char *path, char *out);
