/*
 * C interface of the audio-zoom library: direction- and zoom-dependent filtering of interleaved
 * stereo 16-bit recordings at 48000 Hz, processed in place on the caller's thread. One library
 * state lies behind the interface: make one call at a time.
 *
 * Processing modes: 0 gain only; 1 stereo; 4 steering towards the region set with
 * setSteeringRegion (5 centre, 6 right); 7 zoom by the angle set with quorvale_setangle. Other
 * modes take the gain-only path. Chain modes return their input 256 frames late, whatever the
 * block sizes; the steering and zoom chains add one more block of 256 frames of their own.
 *
 * Results: QV_OK (0) done; QV_NOT_READY (1) not possible yet (nothing built) or position out of
 * range; QV_FAILED (3) failed.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define SOUNDFOCUS_API __attribute__((visibility("default")))

enum { QV_OK = 0, QV_NOT_READY = 1, QV_FAILED = 3 };

SOUNDFOCUS_API int quorvale_init(void);
SOUNDFOCUS_API int quorvale_process(short *buffer, int frames, int mode);
SOUNDFOCUS_API int quorvale_setangle(int angle);
SOUNDFOCUS_API int setSteeringRegion(int position);
SOUNDFOCUS_API int setNSEffect(int flag);
SOUNDFOCUS_API int quorvale_print(int mode);
SOUNDFOCUS_API void quorvale_deinit(void);
SOUNDFOCUS_API const char *getQvVersion(void);

SOUNDFOCUS_API const char *QvInfo(void);
SOUNDFOCUS_API int QvCreate(void);
SOUNDFOCUS_API int QvProcess(short *buffer, int frames, int mode);
SOUNDFOCUS_API int QvSetZoomRange(int angle);
SOUNDFOCUS_API int QvSetSteerAngle(int position);
SOUNDFOCUS_API int QvSetNsEffect(int flag);
SOUNDFOCUS_API int QvParamPrint(int mode);
SOUNDFOCUS_API void QvDestroy(void);

#ifdef __cplusplus
}
#endif
