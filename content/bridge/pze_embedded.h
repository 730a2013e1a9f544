// Embedded values: states, strings, byte strings, floats and arrays exchanged with the
// application that hosts the content, each addressed by an int id agreed between the content and
// the application. The exported Script_Embedded_ functions forward to the callback object of the
// player's instance (which answers the built-in sensor, gesture and sound-pool ids itself); the
// script operations OP_Embedded and OP_EmbeddedExt (declared in content/script/pz_script_ops.h)
// reach the exchange through them. Without a player, an instance or its callback object every
// forwarder answers 0 or false and touches nothing.
#pragma once

#include "content/base/pz_str.h"
#include "content/script/pz_variant.h"

class CPlayer;
class CScript;

#define PZE_EMBEDDED_EXPORT extern "C" __attribute__((visibility("default")))

PZE_EMBEDDED_EXPORT bool Script_Embedded_GetState(CPlayer *player, int id, int *out);
PZE_EMBEDDED_EXPORT bool Script_Embedded_SetState(CPlayer *player, int id, int value);
PZE_EMBEDDED_EXPORT bool Script_Embedded_GetString(CPlayer *player, int id, CPZStr *out);
PZE_EMBEDDED_EXPORT bool Script_Embedded_SetString(CPlayer *player, int id, const char *text);
PZE_EMBEDDED_EXPORT bool Script_Embedded_GetFloat(CPlayer *player, int id, float *out);
PZE_EMBEDDED_EXPORT bool Script_Embedded_SetFloat(CPlayer *player, int id, float value);
PZE_EMBEDDED_EXPORT int Script_Embedded_GetIntArray(CPlayer *player, int id, int count, int *out);
PZE_EMBEDDED_EXPORT int Script_Embedded_SetIntArray(CPlayer *player, int id, int count,
                                                    const int *values);
// `buffer` holds size + 1 bytes; the bytes received are terminated there.
PZE_EMBEDDED_EXPORT int Script_Embedded_GetByteString(CPlayer *player, int id, int size,
                                                      char *buffer);
PZE_EMBEDDED_EXPORT int Script_Embedded_GetFloatArray(CPlayer *player, int id, int count,
                                                      float *out);
PZE_EMBEDDED_EXPORT int Script_Embedded_SetFloatArray(CPlayer *player, int id, int count,
                                                      const float *values);
// `strings` holds count owned string pointers (null for none); received ones replace them.
PZE_EMBEDDED_EXPORT int Script_Embedded_GetStringArray(CPlayer *player, int id, int count,
                                                       CPZStr **strings);
PZE_EMBEDDED_EXPORT int Script_Embedded_SetStringArray(CPlayer *player, int id, int count,
                                                       CPZStr **strings);

// Loading a bitmap texture from memory is not offered to scripts: reads nothing and gives 0.
Variant BmpTexLoadFromMemory(CScript *s);
