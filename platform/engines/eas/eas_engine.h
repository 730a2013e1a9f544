// Entry points of the ActiveSync engine library libExchangeActiveSync.so that the e-mail bridge
// links. On this machine the engine is a stand-in (eas_engine.cc) that records every call; its
// functions take their arguments exactly as the bridge passes them. Texts handed in are valid
// only during the call; texts handed out are released with EAS_freemem.
#pragma once

#include <jni.h>
#include <stdint.h>

#include "platform/engines/eas/eas_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EAS_ENGINE_API __attribute__((visibility("default")))

// Service requests.
EAS_ENGINE_API void JNI_StartEAS(JNIEnv *env, jclass nativeClass);
EAS_ENGINE_API void JNI_TerminateEAS(JNIEnv *env, int32_t value);
EAS_ENGINE_API void EAS_ProcessEvent(uint32_t first, int32_t param, uint32_t last);
EAS_ENGINE_API void EAS_ProcessNWSigChange(uint32_t data);
EAS_ENGINE_API void EAS_ProcessHttpEvent(uint32_t data);
EAS_ENGINE_API void EAS_ProcessCallEvent(int32_t event);
EAS_ENGINE_API char *EAS_ProcessGetClassCollectionID(int32_t a, int32_t b);
EAS_ENGINE_API char *EAS_GetDeviceIdPrefix(void);
// Releases a text the engine handed out, given the address of the variable holding it (which
// may hold null); the variable is cleared.
EAS_ENGINE_API void EAS_freemem(void *textVariable);
EAS_ENGINE_API int32_t ProcessEASResetSyncStatus(int32_t a, int32_t b);
EAS_ENGINE_API void EAS_LOG_ENABLE(int32_t on);
EAS_ENGINE_API int32_t ProcessEASGetProtocolVersion(int32_t a);
EAS_ENGINE_API int32_t ProcessEASUpdateSettingData(int32_t key, stEASSettingData_t *settings);
EAS_ENGINE_API int32_t ProcessEASGetSettingData(int32_t key, stEASSettingData_t *settings);

// HTTP queue, fed from the Java side.
EAS_ENGINE_API int32_t EASHttpQ_PROGRESS_JAVA_CB(int32_t queue, int32_t a, int32_t b, int32_t c);
EAS_ENGINE_API int32_t EASHttpQ_DATA_JAVA_CB(int32_t queue, const uint8_t *bytes, uint32_t length,
                                             int32_t flag);
EAS_ENGINE_API void EASHttpQ_STOP_JAVA_CB(int32_t queue, int32_t status, const char *text,
                                          uint32_t value, int32_t flag);
EAS_ENGINE_API int32_t EASHttpQ_DESTROY_JAVA_CB(int32_t queue, int32_t value);
EAS_ENGINE_API void EASHttpQ_enablePkgLog(int32_t on);

// Item operations. The builders return a new item (or null) that ItemOp_AppendList adds to the
// list whose handle the variable at `list` holds; the list and its items are then the engine's.
EAS_ENGINE_API void ItemOpAddList_EmptyFolder(EASRequestData **list, const char *collectionId,
                                              int32_t value);
EAS_ENGINE_API EasItem *ItemOp_CreateItem_Search(const char *s1, const char *s2, const char *s3,
                                                 const char *s4, const char *s5, const char *s6,
                                                 int32_t a, int32_t b, int32_t c, uint32_t d,
                                                 int32_t e);
EAS_ENGINE_API EasItem *ItemOpAddList_Move(int32_t a, uint8_t b, uint8_t c, const char *s);
EAS_ENGINE_API EasItem *ItemOpAddList_Fetch(const char *s1, const char *s2, const char *s3,
                                            const char *s4, const char *s5, uint32_t v,
                                            const char *s6, const char *s7, const char *s8);
EAS_ENGINE_API EasItem *ItemOpAddList_RR(const char *s1, const char *s2, const char *s3, int32_t a,
                                         int32_t b, int32_t c);
EAS_ENGINE_API EasItem *ItemOpAddList_ValidateCert(void *certificate);
EAS_ENGINE_API EasItem *ItemOpAddList_RemoveIRMProtection(const char *s1, const char *s2);
EAS_ENGINE_API void ItemOp_AppendList(EASRequestData **list, EasItem *item, int32_t kind);
EAS_ENGINE_API void ValidateCert_FreeRespData(stEASValidateCertResp_t *response);

#ifdef __cplusplus
}
#endif
