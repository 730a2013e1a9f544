// The operation handlers the script machine's dispatch tables name: the operations on tracks,
// casts, the stage, files, timers and the system, the string and number built-ins, and the host
// bridge's own operations. Each reads its own operands from the code through the machine's
// readers and returns its result (statement forms drop it). They are built with their operation
// sets and declared weak here: the dispatcher raises 0xE0000200 for an absent one, which is
// fatal, so no unread operand can be taken for the next operation.
#pragma once

#include "content/script/pz_variant.h"

// Declares the free functions that the statement switches ExecuteProc and ExtendExecuteProc call
// by name once they have read an opcode byte. Each takes the running machine, so an operation is
// supplied by linking its definition, with no change to the switch. The Eval group returns nothing
// and works on the expression stack, while the rest hand back a Variant, which the statement
// switches discard. Several opcodes can share one function and differ in the flags passed after
// the machine. CScript is used only through pointers here, so a forward declaration is enough.
class CScript;

// An undefined weak function has a null address instead of failing the link, which is what lets
// SC_HANDLER compare the function with nullptr before calling it. Without the attribute, a build
// that lacks one operation set would not link. A definition that sees this header becomes weak as
// well, so two definitions of one name can link without an error and one of them is taken.
#define PZ_SCRIPT_OP __attribute__((weak))

// Built-in evaluator operations on the expression stack.
void EvalFloatToStr(CScript *s) PZ_SCRIPT_OP;
void EvalStrDelete(CScript *s) PZ_SCRIPT_OP;
void EvalStrInsert(CScript *s) PZ_SCRIPT_OP;
void EvalStrPos(CScript *s) PZ_SCRIPT_OP;
void EvalChar(CScript *s) PZ_SCRIPT_OP;
void EvalFrac(CScript *s) PZ_SCRIPT_OP;
void EvalHypot(CScript *s) PZ_SCRIPT_OP;
void EvalStrFillChar(CScript *s) PZ_SCRIPT_OP;

// Data files, timers, ini files, built-ins and dates.
Variant OP_FileReadOpen(CScript *s) PZ_SCRIPT_OP;
// Closing has no handler in this group: opcodes 50 and 51 in ExecuteProc close the machine's
// readFile and writeFile themselves and reset the pointers.
Variant OP_FileWriteOpen(CScript *s) PZ_SCRIPT_OP;
Variant OP_FileRead(CScript *s) PZ_SCRIPT_OP;
Variant OP_FileWrite(CScript *s) PZ_SCRIPT_OP;
Variant OP_FileExists(CScript *s) PZ_SCRIPT_OP;
Variant OP_Caption(CScript *s) PZ_SCRIPT_OP;
// Where a name comes as a Proc and Func pair, the statement switches call the Proc one. Both have
// the same signature, so the compiler does not catch a mix-up of the two.
Variant OP_TimerProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_TimerFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_IniFileProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_IniFileFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_ValueInt(CScript *s) PZ_SCRIPT_OP;
Variant OP_ValueFloat(CScript *s) PZ_SCRIPT_OP;
Variant OP_WMCopyDataSend(CScript *s) PZ_SCRIPT_OP;
// The flags choose the parts to unpack. Opcode 134 passes date alone, 136 time alone and 135 both,
// so the number of operands read has to follow the flags.
Variant OP_UnPackDateTime(CScript *s, bool date, bool time) PZ_SCRIPT_OP;
Variant OPRandom(CScript *s) PZ_SCRIPT_OP;
Variant OPGetDateTime(CScript *s, int code) PZ_SCRIPT_OP;
Variant OP_PackDate(CScript *s) PZ_SCRIPT_OP;
Variant OP_PackDateTime(CScript *s) PZ_SCRIPT_OP;
Variant OP_PackTime(CScript *s) PZ_SCRIPT_OP;
Variant OPGetExecuteFileName(CScript *s) PZ_SCRIPT_OP;
Variant OP_GetFilePath(CScript *s) PZ_SCRIPT_OP;
Variant OP_GetFileName(CScript *s) PZ_SCRIPT_OP;
Variant OP_GetFileDrive(CScript *s) PZ_SCRIPT_OP;
Variant OP_GetFileDir(CScript *s) PZ_SCRIPT_OP;
Variant OP_ChangeFileExt(CScript *s) PZ_SCRIPT_OP;
Variant OP_GetLongFileName(CScript *s) PZ_SCRIPT_OP;
Variant OP_GetShortFileName(CScript *s) PZ_SCRIPT_OP;
Variant OP_ShortCutToFileName(CScript *s) PZ_SCRIPT_OP;
Variant OP_LabelPosStr(CScript *s) PZ_SCRIPT_OP;
Variant OP_TrackLabelPosStr(CScript *s) PZ_SCRIPT_OP;
Variant OP_ScoreNumStr(CScript *s) PZ_SCRIPT_OP;
Variant OP_CastEx(CScript *s) PZ_SCRIPT_OP;
Variant OP_MidiPosition(CScript *s) PZ_SCRIPT_OP;

// Seek frames, contents control, tracks and picking.
Variant Op_SeekFrameEventProcFunc(CScript *s, bool proc) PZ_SCRIPT_OP;
Variant OP_BreakLoop(CScript *s) PZ_SCRIPT_OP;
Variant OP_SeekFrame(CScript *s) PZ_SCRIPT_OP;
Variant OP_ContentsControl(CScript *s) PZ_SCRIPT_OP;
Variant OP_SetMotionBlend(CScript *s) PZ_SCRIPT_OP;
Variant OP_ResetMotionBlend(CScript *s) PZ_SCRIPT_OP;
Variant OP_TrackPropertyProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_TrackPropertyFunc(CScript *s) PZ_SCRIPT_OP;
// Five statement forms share this function. In the order a, b, c, extended opcode 110 passes true,
// true, false; 111 true, false, false; 115 all false; 121 false, true, false; and second-level
// opcode 17 behind 63 passes all true.
Variant OP_PickUp(CScript *s, bool a, bool b, bool c) PZ_SCRIPT_OP;
Variant GetCrossPointFunc(CScript *s, bool proc) PZ_SCRIPT_OP;
Variant OP_CollisionCheck(CScript *s, bool ex) PZ_SCRIPT_OP;
// The ex flag separates two opcodes for one conversion: 116 passes false and 125 true. The other
// conversions below are paired in the same way.
Variant OP_WorldToScreen(CScript *s, bool ex) PZ_SCRIPT_OP;
Variant OP_ScreenToWorld(CScript *s, bool ex) PZ_SCRIPT_OP;
Variant OP_LocalToWorld(CScript *s, bool ex) PZ_SCRIPT_OP;
Variant OP_WorldToLocal(CScript *s, bool ex) PZ_SCRIPT_OP;
Variant OP_CameraToScreenVector(CScript *s, bool ex) PZ_SCRIPT_OP;
Variant OP_SetMotionBlur(CScript *s) PZ_SCRIPT_OP;
Variant OP_ResetMotionBlur(CScript *s) PZ_SCRIPT_OP;
// Opcode 21 behind prefix 63 undoes this: it frees the machine's pickUpTracks with delete[], so an
// array stored there has to come from new[].
Variant OP_SetPickUpTrack(CScript *s) PZ_SCRIPT_OP;
Variant Op_GetMinimumDistance(CScript *s) PZ_SCRIPT_OP;
Variant Op_GetTextureBillboardRect(CScript *s) PZ_SCRIPT_OP;
Variant Op_GetCameraDistance(CScript *s) PZ_SCRIPT_OP;
Variant Op_GetWorldPos(CScript *s) PZ_SCRIPT_OP;
Variant Op_LODSet3DTrack(CScript *s) PZ_SCRIPT_OP;
Variant Op_SearchPickedBoneName(CScript *s) PZ_SCRIPT_OP;
Variant Op_ChangeSkinByName2(CScript *s) PZ_SCRIPT_OP;
Variant Op_IsAttachExSkin(CScript *s) PZ_SCRIPT_OP;

// Rendered textures, screen effects and the stage.
Variant OP_SetRenderedTexture(CScript *s, bool a, bool b, bool c) PZ_SCRIPT_OP;
// Extended opcode 46 passes false for track and 47 passes true.
Variant OP_RenderTextTexture(CScript *s, bool track) PZ_SCRIPT_OP;
Variant OP_RenderTextTexTrack(CScript *s, bool ex) PZ_SCRIPT_OP;
Variant OP_CopyPalette(CScript *s, bool ex) PZ_SCRIPT_OP;
Variant OP_ScreenSubCommand(CScript *s) PZ_SCRIPT_OP;
Variant OP_ShadowLightOn(CScript *s) PZ_SCRIPT_OP;
Variant OP_Line2DOn(CScript *s) PZ_SCRIPT_OP;
Variant OP_SetStencilShadow(CScript *s) PZ_SCRIPT_OP;
// Statements pass false for func, as they do for OP_Embedded and OP_EmbeddedExt.
Variant OP_Shader(CScript *s, bool func) PZ_SCRIPT_OP;
Variant OP_ScreenInfoProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_ScreenInfoFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_SystemProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_SystemFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_ViewportInfoProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_ViewportInfoFunc(CScript *s) PZ_SCRIPT_OP;

// Casts and media.
Variant OP_ModelCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_ModelCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_TextureCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_TextureCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_BitMapCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_BitMapCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_TextCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_TextCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_WaveCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_WaveCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_MidiCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_MidiCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_CameraCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_CameraCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_LightCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_LightCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_MovieCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_MovieCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_3DSoundCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_3DSoundCastFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_EarCastProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_EarCastFunc(CScript *s) PZ_SCRIPT_OP;
// The flag is named func here, so a statement passes false. Op_SeekFrameEventProcFunc,
// GetCrossPointFunc and OP_DLLUtils name theirs proc, and a statement passes true to them. Check
// the parameter name before adding a call, since both are plain bool.
Variant Op_ProceduralCastProcFunc(CScript *s, bool func) PZ_SCRIPT_OP;
Variant Op_ParticleCastProcFunc(CScript *s, bool func) PZ_SCRIPT_OP;
Variant OP_CDAudioProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_CDAudioFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_AVIFileProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_AVIFileFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_AudioInfoProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_AudioInfoFunc(CScript *s) PZ_SCRIPT_OP;

// The host bridge's own operations.
Variant OP_OpenDialog(CScript *s, bool open) PZ_SCRIPT_OP;
Variant OP_MessageBox(CScript *s) PZ_SCRIPT_OP;
Variant OP_WIN32APIEnumWindow(CScript *s) PZ_SCRIPT_OP;
Variant OP_FileUtilsAll(CScript *s) PZ_SCRIPT_OP;
Variant OP_JoyStickProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_JoyStickFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_JoyGetNumDevs(CScript *s) PZ_SCRIPT_OP;
Variant OP_DLLUtils(CScript *s, bool proc) PZ_SCRIPT_OP;
// Extended opcode 51 passes true and 54 passes false.
Variant OP_SetDXTransform(CScript *s, bool on) PZ_SCRIPT_OP;
Variant OP_DisplayInfoFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_Embedded(CScript *s, bool func) PZ_SCRIPT_OP;
Variant OP_EmbeddedExt(CScript *s, bool func) PZ_SCRIPT_OP;
Variant OP_DownloadRequest(CScript *s) PZ_SCRIPT_OP;
Variant OP_DownloadCancel(CScript *s) PZ_SCRIPT_OP;
Variant OP_DownloadStatus(CScript *s) PZ_SCRIPT_OP;
Variant OP_URLJumpRequest(CScript *s) PZ_SCRIPT_OP;
Variant OP_HTTPProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_HTTPFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_SocketProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_SocketFunc(CScript *s) PZ_SCRIPT_OP;
Variant OP_JavaDirectAccessProc(CScript *s) PZ_SCRIPT_OP;
Variant OP_JavaDirectAccessFunc(CScript *s) PZ_SCRIPT_OP;
