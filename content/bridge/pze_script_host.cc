// The player's answers to the script machine (content/script/pz_script_host.h): the addresses of
// the player's records the machine reads and writes, the player's state queries, its MIDI and
// sound-cast operations, the stage's movie end reports, the browser call of the URL statement and
// the script's debug lines.
#include <android/log.h>

#include "content/bridge/pze_error.h"
#include "content/bridge/rj_browser_if.h"
#include "content/player/pz_player.h"
#include "content/script/pz_script_host.h"
#include "content/stage/pz_stage.h"

namespace {

// Log tag of the lines scripts write.
constexpr char kScriptLogTag[] = "prismengine-script";

}  // namespace

// Fills the machine's table of addresses into the player. Apart from the sizes the entries point
// at the player's own data, so the table may be used only while the player lives. A null player
// gives false and leaves *f untouched; otherwise the table is cleared first, so a field not set
// here is zero or its default.
bool ScriptBindPlayer(CPlayer *player, ScriptPlayerFields *f) {
    if (player == nullptr) return false;
    *f = ScriptPlayerFields{};
    // The address of the scores pointer is handed over, not its value, so the machine sees a new
    // table together with its new count when the player replaces it. The render records and casts
    // are bound the same way.
    f->scores = &player->scores;
    f->scoreCount = &player->scoreCount;
    f->viewports = player->viewports;
    f->framesPerSecond = &player->framesPerSecond;
    f->frameInterval = &player->frameInterval;
    f->flipOption = &player->flipOption;
    f->noClear = &player->noClear;
    f->pointerEvents = player->pointerEvents;
    f->pointerPos = player->pointerPos;
    f->pressPos = player->pressPos;
    f->pickedTrack = player->pickedTrack;
    f->pickedViewport = player->pickedViewport;
    f->keyDownCount = &player->keyDown.count;
    f->keyDownCodes = player->keyDown.codes;
    f->keyUpCount = &player->keyUp.count;
    f->keyUpCodes = player->keyUp.codes;
    f->charCount = &player->charCount;
    f->charCodes = player->chars;
    // The capacities travel with the table because a bare pointer does not carry the length of
    // what it points at.
    f->queueSize = kPzKeyQueueSize;
    f->charQueueSize = kPzCharQueueSize;
    f->renderRecords = &player->renderScores;
    f->renderCount = &player->renderScoreCount;
    f->jumpProjectName = player->jumpProjectName;
    f->projectFileName = player->projectFileName;
    f->projectDirectory = player->projectDirectory;
    f->nameSize = kPzProjectNameSize;
    f->startParameter = &player->startParameter;
    f->numberFormat = &player->numberFormat;
    // Script strings follow the text-encoding property (253), which the loader keeps as the
    // content encoding.
    f->stringEncoding = &player->contentEncoding;
    f->notifyPending = &player->notifyPending;
    f->notifyText = &player->notifyText;
    f->notifyNumbers = player->notifyNumbers;
    f->casts = &player->casts;
    return true;
}

// Like the other queries here, it answers 0 for a missing player.
int ScriptPlayerEvtState(CPlayer *player, int pointer) {
    return player != nullptr ? player->GetEvtState(pointer) : 0;
}

uint32_t ScriptPlayerKeyState(CPlayer *player, int key) {
    return player != nullptr ? static_cast<uint32_t>(player->GetKeyStateCustom(key)) : 0;
}

bool ScriptPlayerCastCheck(CPlayer *player, int index, int kind) {
    return player != nullptr && player->CastCheck(index, kind);
}

// The MIDI statements and the MIDI end report, over the sound layer's MIDI sound.
int ScriptPlayerMidiStatus(CPlayer *player, int *ended) {
    return player != nullptr ? player->MIDIStatus(ended) : 0;
}

// CastCheck has to pass before the index is used on the MIDI cast table. A cast that fails it
// returns 0 without reaching MIDIOpen, so a MIDI sound already open stays open.
int ScriptPlayerMidiOpen(CPlayer *player, int cast) {
    if (player == nullptr || !player->CastCheck(cast, kCastMidi)) return 0;
    return player->MIDIOpen(player->casts2.midis[cast]->tempPath);
}

// The operation is a MidiOp number from pze_sound.cc; a number unknown there is ignored and still
// answered with 1.
int ScriptPlayerMidiControl(CPlayer *player, int operation) {
    return player != nullptr ? player->MIDIControl(operation) : 0;
}

int ScriptPlayerMidiSeek(CPlayer *player, int milliseconds) {
    return player != nullptr ? player->MIDISeek(milliseconds) : 0;
}

void ScriptPlayerMidiTempo(CPlayer *player, float tempo) {
    if (player != nullptr) player->MIDISetMasterTempo(tempo);
}

// The success answer of MIDISetMasterVolume is dropped because the statement has no result.
void ScriptPlayerMidiVolume(CPlayer *player, int volume) {
    if (player != nullptr) player->MIDISetMasterVolume(volume);
}

// The tests depend on their order: the cast record may be read only once CastCheck has accepted
// the index and kind.
bool ScriptPlayerHasSound(CPlayer *player, int cast) {
    return player != nullptr && player->CastCheck(cast, kCastSound) &&
           player->casts2.sounds[cast]->soundObject != nullptr;
}

// Uses the SoundOp numbers: 0, 1, 2 and 8 act, and any other number returns 0.
int ScriptPlayerCastSoundControll(CPlayer *player, int cast, int operation) {
    return player != nullptr ? player->CastSoundControll(cast, operation) : 0;
}

// *ended is cleared before anything else, so it is defined even when there is no stage to ask.
int ScriptStageMovieStatus(CStage *stage, int movie, int *ended) {
    if (ended != nullptr) *ended = 0;
    return stage != nullptr ? stage->EXAVIStatus(movie, ended) : 0;
}

int ScriptBrowserUrlExecute(CRJBrowserIf *browser, const char *url, void *startParameter) {
    return browser != nullptr ? browser->Script_URLExecute(url, startParameter) : 0;
}

// Writes a line only while the instance's infoLog is set; without a player, an instance or a text
// the line is dropped.
void AndroidScriptDebugWrite(CPlayer *player, const char *text) {
    PZE_INSTANCE *instance = player != nullptr ? player->instance : nullptr;
    if (instance == nullptr || instance->infoLog == 0 || text == nullptr) return;
    __android_log_write(kPzeLogInfo, kScriptLogTag, text);
}

// Gives the address of the word inside the sound object, so scripts can read and write it in
// place. The address ends with the object, and null means that the cast or its sound object does
// not exist.
int32_t *ScriptPlayer3DSoundUserWord(CPlayer *player, int cast) {
    if (player == nullptr || !player->CastCheck(cast, kCastSound3D)) return nullptr;
    SOUNDOBJECT *sound = player->casts2.sounds3D[cast]->soundObject;
    return sound != nullptr ? &sound->user : nullptr;
}
