// The content player: the player record with the fields the host bridge, the stage and the Java
// access service read or write, its construction, the content loader (project file, cast tables
// and packets, scores, tracks and their element blocks) with the release of what it loaded, and
// the path helpers the bridge and the loaders share. The timeline and frame pacing are the
// player's own operations too; until they are built the host bridge's defaults answer for them.
#pragma once

#include <cstdint>
#include <cstring>

#include "content/base/cast_records.h"
#include "content/base/pz_file.h"
#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"
#include "content/base/render_score.h"
#include "content/base/score_records.h"
#include "content/base/stage_records.h"

// Encoding byte of UTF-8 content, and the code page that asks for SJIS-to-UTF-8 conversion.
constexpr uint8_t kPzEncodingUtf8 = 2;
constexpr int32_t kPzCodePageUtf8 = 65001;
// Room of the project directory and file name buffers, terminator included.
constexpr int kPzProjectNameSize = 1022;
constexpr int kPzKeyQueueSize = 256;
constexpr int kPzCharQueueSize = 128;
// Room of the path retried with ".pze" appended.
constexpr int kPzRetryPathSize = 1024;
// The largest table or buffer the loader makes from a count of the file, in MiB; a larger request
// fails as an allocation does. Fuzzing builds set a smaller one, so that inputs asking for the
// largest tables run quickly.
#ifndef PZ_LOAD_CEILING_MIB
#define PZ_LOAD_CEILING_MIB 256
#endif
constexpr int64_t kPzLoadCeiling = int64_t{PZ_LOAD_CEILING_MIB} << 20;

// Compression modes as the player keeps them.
enum PzCompression : int32_t {
    kPzStoredPlain = 0,
    kPzStoredChunked = 1,  // file mode 17
    kPzStoredZlib = 2,     // file mode 18
    kPzStoredRange = 3,    // file mode 21
};

// The cast tables that are the player's alone: counts of sounds, MIDI pieces, string lists, 3D
// sounds and listeners and a loader word, then the tables of types 4, 11, 5 and 13.
struct CASTTABLEBLOCK2 {
    int32_t soundCount;
    int32_t midiCount;
    int32_t stringListCount;
    int32_t sound3DCount;
    int32_t listenerCount;
    int32_t loaderWord;
    SOUNDDATA **sounds;
    SOUNDDATA **sounds3D;
    MIDIDATA **midis;
    EARDATA **listeners;
};

// Cast packages waiting for the next render.
constexpr int kPzPackageQueueSize = 100;

struct PZKEYQUEUE {
    int32_t count;
    uint16_t codes[kPzKeyQueueSize];
};

// The operations the host bridge calls keep default visibility: the shipped library's export list
// hides them, and a test build of the bridge can put recording doubles in their place.
#define PZ_PLAYER_ENTRY __attribute__((visibility("default")))
// The sound, MIDI and movie operations are built by the sound and media layers; until then they
// are weak references, and PZ_NEIGHBOUR_PRESENT(&CPlayer::Name) tells whether one is linked.
#define PZ_PLAYER_NEIGHBOUR __attribute__((weak))
#define PZ_NEIGHBOUR_PRESENT(member) pzNeighbourPresent(member)
// A weak member's address is 0 when it is absent. Compilers may take a member's address as never
// null, so the pointer's function word is read through an empty asm that hides its value.
template <typename Member>
inline bool pzNeighbourPresent(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "a non-virtual member pointer");
    uintptr_t words[2];
    memcpy(words, &member, sizeof words);
    __asm__("" : "+r"(words[0]));
    return words[0] != 0;
}

class CPlayer {
  public:
    // Zero-filled; keeps the instance, the start parameter (also in the stage options), the stage
    // and the two host pointers, and a copy of the stage's option byte; frame rate 30.0; the
    // random generator seeded from PZGetTime.
    CPlayer(PZE_INSTANCE *instance, int32_t startParameter, CStage *stage, void *hostFirst,
            void *hostSecond);
    ~CPlayer();
    CPlayer(const CPlayer &) = delete;
    CPlayer &operator=(const CPlayer &) = delete;

    // The player's operations that the host bridge calls; results are ETYPE codes. They keep
    // default visibility so that the bridge's test build can put recording doubles in their place.
    PZ_PLAYER_ENTRY int32_t LoadProject(const char *path);
    // Fills the stage options and creates the stage; the stage's creation error is returned
    // unchanged and leaves stageReady clear.
    PZ_PLAYER_ENTRY int32_t StageInit(const RECT *window, const RECT *view, bool fullScreen);
    // Starts a loaded project: render records, sounds, viewports, stage objects, backups and the
    // pacing values. A failure leaves projectReady clear; ReleaseProject then cleans up.
    PZ_PLAYER_ENTRY int32_t ProjectInit(void (*finish)(void *), void *finishArgument, int backup,
                                        bool keepData);
    PZ_PLAYER_ENTRY POINT GetStageSize();
    PZ_PLAYER_ENTRY bool IsStageOK();
    // The per-frame timeline step: every score one frame on, every track's record rewritten.
    PZ_PLAYER_ENTRY void MakeScore();
    // Loads queued cast packages, then renders.
    PZ_PLAYER_ENTRY int32_t RenderStage();
    // Frame pacing after every frame: waits nothing itself, but decides the frames to skip and
    // when the next frame is due.
    PZ_PLAYER_ENTRY void FrameTimeWait(void (*messagePump)());
    // The project name a script's jump asked for ("" for none).
    PZ_PLAYER_ENTRY const char *GetJumpProjectName();
    PZ_PLAYER_ENTRY void ReleaseProject();
    // Whether slot `index` of the cast table of `type` holds a cast (type 25 is the bitmap table).
    PZ_PLAYER_ENTRY bool CastCheck(int index, int type);
    // The count of the cast table of `type`; 0 for a type without one.
    int CastCount(int type);

    // ---- Life cycle ----
    void CreateViewport();
    // Whether a viewport's changed flag was set; clears the flags and settles the view kinds.
    bool CheckViewPort2();
    int32_t MakeBackupCast();
    void InitTextCast();
    void SetTextSize(TEXTDATA *text);
    int GetTextWidth(TEXTDATA *text, char *string);
    int GetTextHeight(int text);
    int32_t RenderStageView();
    int FlipStageView();
    int PaintStage(void *context);
    void ReleaseSound();
    void ReleaseRenderScore();
    void ReleaseCastDataForSaveMemory(int kind, int index);
    void DPlayInit() {}

    // ---- Timeline ----
    int32_t InitializeTrack();
    int32_t BuildRenderScore(TRACK *track, int index, int parent, int scoreNumber, int trackNumber,
                             int base);
    void SetNextFrame(SCORE *score);
    void MakeRenderScore(SCORE *score, TRACK *track, int frame, RENDERSCORE *record, bool skip2D);
    // The track's render index, -1 when the score or track is out of range.
    int ScoreNumToRSNum(int scoreNumber, int trackNumber);

    // ---- Keyframe interpolation ----
    void InitEachTrack3DElement(T3DELEMENT *elements, TRACK *track);
    void MakeEachKeyFrame(T3DELEMENT *elements, int last, int component, bool quaternion);
    bool CulcFrameDiff(const _GLVECTOR &from, const _GLVECTOR &to, _GLVECTOR *step, int frames);
    void InitEachTrackMatElement(MATELEMENT *elements, int count, int values);
    // The evaluators take the element count too: an end key beyond it counts as missing.
    void CulcCordFromKeyFrame(T3DELEMENT *elements, int frame, float *out, bool quaternion,
                              int count);
    void EasingCalc(T3DELEMENT *elements, int frame, float *out, int component, int count);
    void SplineCalc(T3DELEMENT *elements, int frame, float *out, int componentBit, bool quaternion,
                    int count);
    void QuaternionCalc(T3DELEMENT *elements, int frame, float *out);
    void CulcMatFromKeyFrame(MATELEMENT *elements, int frame, float *out, int values);

    // ---- 2D placement and texture animation ----
    void Culc2DCord(RENDERSCORE *record, int coordFlags);
    void SetTexNumAnim(RENDERSCORE *parent, TRACK *track, ETCELEMENT *element);
    void SetTexWrapAnim(RENDERSCORE *parent, TRACK *track, const float *wrap);

    // ---- Motion blend ----
    void SetMotionBlend(int scoreNumber, int first, int last, int frames, int rising, int options);
    void ResetMotionBlend(int scoreNumber, int first, int last);
    void DoMotionBlend(TRACK *track, MOTIONBLEND *blend, RENDERSCORE *record);

    // ---- Sounds, MIDI and movies (the sound and media layers) ----
    // Each sound cast and sound track gets its own SOUNDOBJECT and Java sound; 0 or an ETYPE
    // code (1 without an instance).
    PZ_PLAYER_NEIGHBOUR int32_t SoundCastInit();
    PZ_PLAYER_NEIGHBOUR int MidiInit();
    PZ_PLAYER_NEIGHBOUR void ReleaseSoundCast();
    PZ_PLAYER_NEIGHBOUR void ReleaseMidi();
    // Closes the object's Java sound and frees the object (null allowed).
    PZ_PLAYER_NEIGHBOUR void ReleaseSoundObject(SOUNDOBJECT *object);
    // Per frame: restarts a looping sound Java reports ended, and takes its playing state.
    PZ_PLAYER_NEIGHBOUR void CheckSoundLoop(SOUNDOBJECT *object);
    // 0 play, 1 pause, 2 stop, 5 loop on, 6 loop off, 7 close, 8 pause only; 1, or 0 without
    // an instance.
    PZ_PLAYER_NEIGHBOUR int MIDIControl(int command);
    // Flag 0 the MIDI sound's playing position, 1 its duration, in milliseconds into *out (0
    // without a MIDI sound): 1, or 0 (nothing stored) without an instance.
    PZ_PLAYER_NEIGHBOUR int MIDIPosition(int flag, uint32_t *out);
    PZ_PLAYER_NEIGHBOUR void CheckMIDILoop();
    PZ_PLAYER_NEIGHBOUR void Track3DSoundPlay(int renderIndex, SOUNDOBJECT *object);
    PZ_PLAYER_NEIGHBOUR void WaveTrackSoundPlay(int cast);
    // A sound track's event word: with bit 0x1000000 (and not negative) play, stop or pause.
    PZ_PLAYER_NEIGHBOUR void WaveExTrackSoundPlay(int cast, SOUNDOBJECT *object, int flags);
    // The MIDI event of a type-5 track playing MIDI cast `cast`.
    PZ_PLAYER_NEIGHBOUR void MidiControll(int cast, POINT command);
    // The movie event of a type-14 track on movie cast `cast`: open or close, transport, loop
    // and seek, from the command word's top bits (x) and the value word (y).
    void AviControll(int cast, POINT command);
    // The sound layer's other operations; the script's sound operations call them.
    // op 0 play, 1 pause, 2 stop, 8 pause only: 1 when done, 0 for another op, no object or no
    // instance.
    int SoundControll(SOUNDOBJECT *object, int op);
    int CastSoundControll(int cast, int op);
    // Applies a changed volume (clamped to -10000..0 and written back) and keeps the state.
    void SetSoundParam(SOUNDOBJECT *object);
    int SetTrackVolume(int score, int track, int volume);
    void SoundSeek(SOUNDOBJECT *object, int ms);
    int GetSoundLength(SOUNDOBJECT *object);
    int GetSoundPosition(SOUNDOBJECT *object);
    int GetSoundOriginalFreq(SOUNDOBJECT *object);
    // Replaces the MIDI sound with the file at `path`: 1, or 0 when Java cannot open it.
    PZ_PLAYER_NEIGHBOUR int MIDIOpen(const char *path);
    PZ_PLAYER_NEIGHBOUR int MIDISeek(int ms);
    // *out whether the MIDI sound ended (the report is taken); 0.
    int MIDIStatus(int *out);
    int MIDISetMasterVolume(int db);
    int DirectSoundInit();
    void ReleaseDirectSound();
    void Set3DSoundListener(int renderIndex);
    void MIDISetMasterTempo(float tempo);

    // ---- Cast packages and delayed data ----
    // Loads and merges one cast package; *changed becomes true when a score or track was added or
    // replaced (the caller then rebuilds the render records).
    int32_t LoadCabinet(char *name, bool *changed);
    // Reads delayed item `item` into a new buffer of its size (*size, *data); on a failure after
    // the buffer was made it is freed and *data cleared.
    int32_t LoadDelayedData(int item, int32_t *size, uint8_t **data);

    // ---- Content loading ----
    // The project file at `path` (a path that opens only with ".pze" appended too).
    // LoadProjectFromMem reads a memory image in place; it must stay valid while the load runs.
    int32_t LoadProjectFromMem(const void *data, int size);
    int32_t LoadProject1(const char *path, const uint8_t *data, int size);
    int32_t LoadProject2();
    int32_t LoadProperty();
    int32_t ReadChankSize();
    int32_t LoadScriptCode();
    int32_t LoadExtension();
    // The delayed-data table after the body (cast packages and delayed data).
    int32_t LoadDelayedDataTable();
    static void ZLibEndCallback(void *player);
    // Splits a path into its folder (up to and including the last '/', or the last '\' when
    // there is no '/') and its file name, each into kPzProjectNameSize bytes; false when either
    // does not fit.
    static bool ExtractFileName(const char *path, char *folder, char *name);
    // The project file name up to its first '.', into `out` of kPzProjectNameSize bytes.
    void GetProjectName(char *out);

    int32_t LoadCast();
    // One packet of `type` at `number`: into the player's tables, or with `package` into
    // out[number] and names[number] (both of `count` entries).
    int32_t LoadCastPacket(bool package, int type, int number, void **out, char **names,
                           int count = 0);
    int32_t LoadCamera(CAMERADATA *camera);
    int32_t LoadLight(LIGHTDATA *light);
    int32_t LoadEar(EARDATA *ear);
    int32_t LoadEffect(EFFECTDATA *effect);
    int32_t LoadParticle(PARTICLEDATA *particle);
    int32_t LoadProcedural(PROCEDURALDATA *procedural);
    int32_t LoadResource(void *resource);
    void LoadVector(_GLVECTOR *vector);
    void LoadColorValue(COLORVALUE *color);
    void LoadRGBTriple(RGBTRIPLE *rgb);
    int32_t ReadIntPack();
    // Keeps the name of a temporary library for an embedded plug-in image in *name; the image
    // itself is dropped (content never supplies native code).
    int32_t MakeTempDLLFile(char **name, const uint8_t *data, int size);
    // A model packet into a zeroed record; one sector geometry block into a sector.
    int32_t LoadModel(MODELDATA *model);
    int32_t LoadModelDataV2(SECTDATA *sector);
    // Reads the sector file at `path` into `out` for sector `sector` of model cast `model`: 1 on
    // success, 0 when the model or sector does not exist, a load is running or the file is not
    // a sector file (out may then be partly filled).
    int ChangeModelSector(const char *path, int model, int sector, SECTDATA *out);
    // A bitmap or texture packet; `textBuffer` (kPzProjectNameSize bytes) holds the packet's
    // file name and receives tag 248's text.
    int32_t LoadBitmap(BMPDATA *bitmap, char *textBuffer);
    // Loads the external picture of cast `number` of the texture (true) or bitmap table; nonzero
    // on success. A cast whose picture failed once is not tried again.
    int LoadExternalBitmap(int number, bool texture);
    // 1 when the file's header and pixels replaced the record's; 0 leaves the record as it was.
    int LoadBMPFileRun(const char *path, BMPDATA *bitmap, bool texture);
    int LoadJpegFileRun(const char *path, BMPDATA *bitmap, bool texture);
    int LoadPngFileRun(const char *path, BMPDATA *bitmap, bool texture);
    // Applies a one-bit-per-pixel mask (rows of (width + 7) / 8 bytes, in pixel row order) to
    // 24-bit pixels: masked-out pixels take the key colour (0x00BBGGRR), opaque pixels that equal
    // it get their lowest blue bit flipped.
    void MaskBitmap(BMPDATA *bitmap, const uint8_t *mask, unsigned key);
    int32_t LoadMIDI(MIDIDATA *midi);
    int32_t LoadText(TEXTDATA *text, int number);
    int32_t LoadSound(SOUNDDATA *sound);
    int32_t LoadMemorySoundInfo(SOUNDDATA *sound);
    int32_t LoadAVI(MOVIEDATA *movie);
    // Gives a movie whose data are to become a temporary file that file, then frees the data.
    int32_t MakeMovieTempFile(MOVIEDATA *movie);
    // Writes size bytes to a new file at path; ERR_SYSTEMERROR when it cannot be written.
    int32_t MakeTempFile(const char *path, const uint8_t *data, unsigned size);
    // Gives a MIDI cast a temporary file holding its data, then frees the data.
    int32_t MakeMidiTempFile(MIDIDATA *midi);

    int32_t LoadMultiScore();
    int32_t LoadScore(SCORE *score);
    int32_t LoadScoreLabel(SCORE *score);
    int32_t LoadTrack(TRACK *track, int trackNumber, int *scoreLength);
    int32_t CreateTrackObject(TRACK *track);
    int32_t LoadByteArray(uint8_t **out, int *size);

    int32_t Load3DLocation(TRACK *track);
    int32_t Load2DLocation(TRACK *track);
    int32_t Load2DSize(TRACK *track);
    int32_t Load2DRotate(TRACK *track);
    int32_t LoadAlfaVal(TRACK *track);
    int32_t LoadAttNum(TRACK *track);
    int32_t LoadAttNum2(TRACK *track);
    int32_t LoadPointArray(TRACK *track);
    int32_t LoadTransForm(TRACK *track);
    int32_t LoadScriptTrack(TRACK *track);
    int32_t LoadTMaterial(TRACK *track, int valuesPerKey);
    int32_t LoadMatPos(TRACK *track, int covered, int stored, int valuesPerKey);

    // ---- Release ----
    void ReleaseContents();
    void ReleaseScore(SCORE *score);
    void ReleaseTrack(TRACK *track);
    // Frees one cast; a null record is taken out of the player's table of `type` at `slot`.
    void DeleteCastData(int type, int slot, void *record);
    void PatchModelDataForCopyCast(int, int) {}

    // Moves the pending input of one pointer (and for pointer 0 the keys) into the player.
    PZ_PLAYER_ENTRY int32_t DLWindowProc(void *window, uint32_t message, intptr_t wParam,
                                         intptr_t lParam, int pointer);
    // 0xFFFF8000 while the key is down, else 0 (also for a code outside 0 to 255).
    PZ_PLAYER_ENTRY int32_t GetKeyStateCustom(int key);
    // No direct-input devices here: nothing to open, query or release.
    int32_t GetKeyStateEx(int key);
    int32_t DirectInputInit();
    void ReleaseDirectInput();
    // The pointer's down bit, 0x40 while it is pressed, and the pointer number in the high half;
    // 0 for a pointer outside 0 to 4.
    PZ_PLAYER_ENTRY int32_t GetEvtState(int pointer);

    // The fields, in the player record's order.
    CStage *stage = nullptr;
    CPZFile *contentStream = nullptr;  // owned; closed at the end of the body or at release
    STAGEOPTION stageOption = {};
    uint8_t stageReady = 0;
    uint8_t projectReady = 0;
    int32_t lastFrameTime = 0;  // PZGetTime of the last frame, due or done
    int32_t skipRemainder = 0;  // lateness left over after skipping, ms
    int32_t renderCount = 0;
    int32_t skipCount = 0;    // frames still to run without presenting
    intptr_t frameValue = 0;  // the current word of a transform track (a TRANSFORMRECORD)
    void (*finishCallback)(void *) = nullptr;
    void *finishData = nullptr;
    int32_t midiOpen = 0;
    uint8_t midiPlayPending = 0;
    uint8_t hostOption = 0;  // the byte the stage's option pointer designated at construction
    PZE_INSTANCE *instance = nullptr;
    uint8_t property251 = 0;
    uint8_t numberFormat = 0;       // property 252: 0 double, 1 float, 2 integer script numbers
    uint8_t stageObjectMode = 0;    // property 250 (2: the model flag of the stage objects)
    uint8_t contentEncoding = 0;    // kPzEncodingUtf8: the content's texts are UTF-8
    uint8_t stringEncoding = 0;     // kPzEncodingUtf8: the strings are UTF-8
    uint8_t frameNotPresented = 0;  // the frame is rendered but not shown (skipping)
    int32_t startParameter = 0;     // the instance's start parameter (also in the stage options)
    int32_t stageWidth = 0;         // properties 16 and 17
    int32_t stageHeight = 0;
    int32_t screenValue = 0;  // property 21
    int32_t framesPerSecond = 0;
    int32_t audioSampleRate = 0;    // property 104
    int32_t audioChannels = 0;      // property 105
    int32_t audioBits = 0;          // property 106
    int32_t audioLevels[2] = {};    // set by scripts, hundredths of a decibel
    int32_t formatVersion = 0;      // property 196
    uint32_t backgroundColour = 0;  // property 23, given to the viewports and the stage
    uint8_t screenFlag = 0;         // property 22
    uint8_t frameSkipEnabled = 0;   // property 20
    uint8_t property24 = 0;
    uint8_t stageFlag40 = 0;       // property 40, into the stage options
    uint8_t flipOptionSource = 0;  // property 149
    uint8_t property156 = 0;
    void *hostData[2] = {};  // the last two constructor arguments
    char projectDirectory[kPzProjectNameSize] = {};
    char projectFileName[kPzProjectNameSize] = {};
    char workPath[kPzProjectNameSize] = {};  // file name of the packet being read
    char jumpProjectName[kPzProjectNameSize] = {};
    char *projectSuffix = nullptr;  // appended to a start path without extension; may be null
    void *textBackup = nullptr;     // backup arrays made at project start (null until then)
    void *cameraBackup = nullptr;
    void *lightBackup = nullptr;
    void *soundBackup = nullptr;
    SCORE *scores = nullptr;
    RENDERSCORE *renderBlock = nullptr;  // renderScoreCount + 1 records
    uint8_t *scriptCode = nullptr;       // the script code image
    int32_t scriptCodeSize = 0;
    uint8_t contentsLoaded = 0;
    uint8_t noClear = 0;
    uint8_t flipOption = 0;
    int32_t frameInterval = 0;  // milliseconds per frame, at least 1 once a project started
    int32_t soundTrackCount = 0;
    float measuredFrameRate = 30.0f;  // frames per second over the last ten renders
    int32_t rateFrameCount = 0;
    int32_t rateTime = 0;
    int32_t skipLimit = 0;
    int32_t codePage = 0;  // kPzCodePageUtf8: SJIS texts are converted to UTF-8
    int32_t compressionMode = kPzStoredPlain;
    RENDERSCORE **renderScores = nullptr;  // renderScoreCount + 1 pointers
    int32_t scoreCount = 0;
    int32_t renderScoreCount = 0;
    CASTTABLEBLOCK casts = {};
    CASTTABLEBLOCK2 casts2 = {};
    int32_t declaredSizes[kCastTypeCount] = {};  // table sizes the body declared
    RENDERSTATE renderState = {};
    STAGEVIEWPORT viewports[kStageViewports] = {};
    int32_t screenMode = 0;
    char **castNames[kCastTypeCount] = {};  // declaredSizes[t] names per type
    int32_t castNameCounts[kCastTypeCount] = {};
    char *packageQueue[kPzPackageQueueSize] = {};
    int32_t packageQueueCount = 0;
    int32_t pointerEvents[kPzePointers] = {};
    uint8_t pressed[kPzePointers] = {};
    POINT pointerPos[kPzePointers] = {};
    POINT pressPos[kPzePointers] = {};
    int32_t pickedTrack[kPzePointers] = {};
    int32_t pickedSector[kPzePointers] = {};
    int32_t pickedViewport[kPzePointers] = {};
    PZKEYQUEUE keyDown = {};
    PZKEYQUEUE keyUp = {};
    int32_t charCount = 0;  // typed characters queued for the script's character event
    uint8_t chars[kPzCharQueueSize] = {};
    uint8_t keyState[256] = {};
    // A host notification waiting for script phase 2: two numbers and a heap text, which the
    // script machine frees when it is released.
    int32_t notifyNumbers[2] = {};
    char *notifyText = nullptr;
    uint8_t notifyPending = 0;
    uint8_t hasDelayedData = 0;
    void *delayedTable = nullptr;
    int32_t delayedCount = 0;
    uint32_t randomSeed = 0;
    bool loadFromMemory = false;
    bool trailerMissing = false;  // a zlib section's trailer was cut off

  private:
    MODELDATA *modelOf(int cast) const;
    void releaseBackups();
    // Package reading and merging (the package record is local to the cabinet module).
    int32_t readPackageCasts(void *package);
    int32_t readPackageBody(void *package);
    bool mapPackageCasts(void *package, int type);
    int32_t installPackage(void *package, bool *changed);
    void releasePackage(void *package);
    bool allocateOverrides(RENDERSCORE *owner, const MODELDATA *model);
    void stepTrack(SCORE *score, TRACK *track);
    RENDERSCORE *parentOf(const RENDERSCORE *record);
    void playEvent(TRACK *track, ETCELEMENT *element);
    bool wideStrings() const { return stringEncoding == 1; }
    int32_t enterSection(int32_t length);
    int32_t finishSection();
    int32_t finishBody();
    void setTable(int type, void **table, int32_t count);
    void releaseScores();
    int32_t loadBody();
    void releaseLoad();
    void dropStream();
    int32_t makeCastTable(int type, int32_t n);
    void **tableOf(int type, int32_t **count);
    void ***tableSlot(int type, int32_t **count);
    int32_t skipLibraryImage(char **name);
    int32_t externalSound(SOUNDDATA *sound);
    int32_t writeTemporary(char **path, uint8_t **data, int32_t size);
    int32_t readOwnedText(char **out);
    // A block of int32 or float values: at least `minimum` of them, those past what the content
    // holds zero; *count is the block's length.
    int32_t readIntBlock(int32_t **out, int32_t *count, int32_t minimum = 0);
    int32_t readFloatBlock(float **out, int32_t *count, int32_t minimum = 0);
    int32_t readDataBlock(uint8_t **out, int32_t *size);
    int32_t streamState();
    int32_t readTag(int *tag);
    int32_t readCount(int32_t *n);
    int32_t readBits(TRACK *track, int covered, int component);
    int32_t readKeyRuns(TRACK *track, int covered, int component);
    int32_t readEasingRuns(TRACK *track, int covered, int component);
    int32_t readSplineGroups(TRACK *track, int covered, int component);
    T3DKEY *keyOf(TRACK *track, int element);
    int32_t frameBlockCount(TRACK *track, int32_t kind, bool bounded, int32_t *n);
    void freeCastRecord(int type, void *record);
    int32_t finishModel(MODELDATA *m, int64_t vertices, int64_t polygonWords, int64_t sectorNumbers,
                        int64_t merge, int64_t colors, int64_t polygonInts, int listWidth);
    int32_t finishBitmap(BMPDATA *b, const uint8_t *jpeg, int32_t jpegSize,
                         const BITMAPINFOHEADER &jpegHeader, const uint8_t *mask, int32_t maskSize);
    void loadExternalPictures();
    void freeCastTable(int type);
};

// Free a record's contents, not the record: a text's lines and word arrays; a movie's embedded
// data and its path, after removing the file when it is a temporary copy.
void DeleteText(TEXTDATA *text);
// A model's arrays, texts, matrix, sectors (with their arrays, slots, matrix and name), sector
// table and table pointer.
void DeleteModel(MODELDATA *model);
void DeleteMovie(MOVIEDATA *movie);

// The stage's callbacks into the player (the player is the context): load a texture's (kind 1)
// or bitmap's external picture; free a cast's bulk data to save memory; read a bitmap's delayed
// pixels, answering the load's result.
void LoadExternalCB(int kind, int index, void *player);
void ReleaseCastDataForSaveMemoryCB(int kind, int index, void *player);
int32_t LoadDelayPixDataCB(BMPDATA *record, void *player);
// Closes and drops a package's stream, reports `code` through ErrorOut and returns it.
int32_t LoadCabinetErrorCleanup(CPZFile **stream, int32_t code);
// The host bridge's pick of the cast under each pointer that went down or moved.
void CheckCastPick(PZE_INSTANCE *instance);

// The mix wa x a + wb x b of two angles, one of them first turned by whole turns so that they
// lie less than half a turn apart.
float CulcMR(float a, float b, float wa, float wb);

// True when a file name is relative: it does not begin with '/' or '\' and has no ':' as its
// second character.
bool IsRelocName(const char *name);
// Writes `first` followed by `second` into `out` of `size` bytes; false (out emptied) when they
// do not fit.
bool PZStrCat(char *out, int size, const char *first, const char *second);
