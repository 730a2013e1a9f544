// Events and frame phases: the machine's construction, the phase driver the host bridge calls
// three times a frame, the per-track and per-pointer events, the end handlers, timers and host
// notification of phase 2, the body runner with the error flags' fatal rule, and the close
// handler.
#include <cassert>
#include <initializer_list>
#include <cstring>
#include <new>

#include "content/base/pz_result.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"

// The Java-access maker is the host bridge's: without it the machine has no Java access.
#pragma weak CreateIJavaDirectAccess

namespace {

// Runs the script's handlers for each phase of a frame. ExecScript takes a phase, and ExecScript2
// and scanScore walk the main score and the scores nested in it. ExecTrackScript turns the phase
// into event numbers and arguments, and ScriptExecute finds the handler in the image's event
// table. Timers, end handlers and notifications know their code position and go through
// DirectFunction instead; both routes meet in ExecuteCode. A nonzero result stops the walk and
// travels up. The scan sets currentScore before its checks and handlers run, because they read it.
constexpr int32_t kPressBits = 0x38;
constexpr int32_t kMoveBit = 0x200;
constexpr int32_t kReleaseBits = 0x1C0;
constexpr int32_t kGestureBit = 0x1000;
constexpr int32_t kKeyDownBit = 0x400;
constexpr int32_t kCharBit = 0x2000;
constexpr int32_t kKeyUpBit = 0x800;
// Covers press, move, release and gesture along with the three lowest bits, but not the key and
// character bits. It decides whether positions and the viewport are looked up.
constexpr int32_t kPointerEventBits = 0x13FF;
// ExecScript stores one of these two in currentSeekKind before a seek scan, and ExecTrackScript
// picks the variant by it. EvtSeekExec passes the same numbers, 256 or 257, to the script.
constexpr int32_t kSeekKindAfter = 256;
constexpr int32_t kSeekKindBefore = 257;
constexpr int kNestedScoreType = 10;
constexpr uint16_t kHiddenWithParent = 0x200;

Variant integerArg(int v) {
    Variant r;
    r = v;
    return r;
}

// Wrapping comparison of two clock values: true when a is at or after b.
bool atOrAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

}  // namespace

// Ends the running blends of a score that has a seek pending by zeroing their counts. Slots marked
// persistent keep running, and without a pending seek nothing changes.
void CancelMotionBlend(SCORE *score) {
    if (score == nullptr || score->seekPending == 0 || score->motionBlends == nullptr) return;
    auto *slots = static_cast<MOTIONBLEND *>(score->motionBlends);
    for (int k = 0; k < kMotionBlendSlots; ++k) {
        if (slots[k].persistent == 0) slots[k].count = 0;
    }
}

CScript::CScript(CStage *stageIn, CPlayer *playerIn, CRJInet *inetIn, CRJBrowserIf *browserIn)
    : stage(stageIn), player(playerIn), browser(browserIn), inet(inetIn), debug(1) {
    // The binding hook fills in host. Code elsewhere tests the host pointers before use, because
    // the hook or single entries may be absent.
    if (ScriptBindPlayer != nullptr && player != nullptr) ScriptBindPlayer(player, &host);
    if (CreateIRJSocketScript(&socketScript) != 0) socketScript = nullptr;
    // The weak symbol has a null address when nothing defines it, so it has to be tested before
    // the call. A failed creation also ends with null, which the destructor relies on.
    if (CreateIJavaDirectAccess == nullptr || CreateIJavaDirectAccess(&javaAccess, player) != 0) {
        javaAccess = nullptr;
    }
}

CScript::~CScript() {
    if (loaded != 0) ReleaseScript();
    delete externals;
    // Cleared so that ReleaseExternalDLL cannot come across a dangling pointer.
    externals = nullptr;
    ReleaseExternalDLL();
    if (javaAccess != nullptr) javaAccess->Release();
    if (socketScript != nullptr) socketScript->Release();
}

// Runs one phase and sorts its result. A script error that is not fatal is swallowed and reported
// as 0; a fatal one is returned with errorFlags reduced to the fatal bit. Other nonzero results,
// such as kPzeJumpRequest, pass through unchanged.
int32_t CScript::ExecScript(int type) {
    if (loaded == 0) return 0;
    // The allowance is refilled once per phase and shared by the handlers that run in it;
    // ExecuteCode counts it down.
    statementsLeft = statementBudget;
    int32_t r = 0;
    if (type == kScriptFrame) {
        const int count = host.scoreCount != nullptr ? *host.scoreCount : 0;
        SCORE *scores = host.scores != nullptr ? *host.scores : nullptr;
        // Old seek requests are withdrawn before the frame handlers run, so a request found later
        // was made after this point. The frame numbers a seek event still needs were copied
        // earlier by CheckSeekFrameEventOn.
        for (int k = 0; scores != nullptr && k < count; ++k) {
            scores[k].seekPending = 0;
            scores[k].seekMode = 0;
            scores[k].requestedFrame = scores[k].currentFrame;
        }
        // The seek noted during the last track phase is still pending here, so with switch bit 2
        // its handlers run ahead of the frame handlers. Switch bit 1 instead reports it right
        // after the track scan, below.
        if ((seekEventSwitches & 2) != 0) {
            currentSeekKind = kSeekKindBefore;
            r = ExecScript2(kScriptSeek);
            if (r == 0) r = ExecScript2(kScriptFrame);
        } else {
            r = ExecScript2(kScriptFrame);
        }
    } else {
        r = ExecScript2(type);
        if (type == kScriptTrack && r == 0 && (seekEventSwitches & 1) != 0) {
            currentSeekKind = kSeekKindAfter;
            r = ExecScript2(kScriptSeek);
        }
    }
    if (r == ERR_SCRIPT) {
        if (fatal()) {
            errorFlags = kScErrFatalBit;
        } else {
            errorFlags = 0;
            r = 0;
        }
    }
    // Done even when the phase returned an error, since nothing above leaves early once the script
    // is loaded.
    if (type == kScriptTrack && socketScript != nullptr) socketScript->SendFlushAll();
    return r;
}

// Visits each track in order: its own script first, then, for a nested-score track, the scripts
// inside that score. Nesting is followed only from score 0, so it goes one level deep. The script
// table is indexed by the current frame, and a negative entry means no script there.
int32_t CScript::scanScore(int type, int32_t *states, int scoreNumber) {
    SCORE *score = &(*host.scores)[scoreNumber];
    for (int t = 0; t < score->trackCount && score->tracks != nullptr; ++t) {
        // Set again on each turn, because the nested scan below moves it to another score.
        currentScore = scoreNumber;
        TRACK &track = score->tracks[t];
        // This check comes first because it has a side effect: in the track phase it records a
        // pending seek for the score, which must happen even when the track has no script.
        if (CheckSeekFrameEventOn(0, type) != 0 && track.scriptTable != nullptr &&
            score->currentFrame >= 0 && score->currentFrame < track.scriptCount) {
            const int object = track.scriptTable[score->currentFrame];
            if (object >= 0) {
                const int32_t r =
                    ExecTrackScript(type, host.pointerEvents, states, scoreNumber, t, object);
                if (r != 0) return r;
            }
        }
        if (scoreNumber != 0 || track.type != kNestedScoreType) continue;
        const int nested = track.castIndex;
        const int count = *host.scoreCount;
        // A nested-score track naming no score is not scanned.
        if (nested <= 0 || nested >= count) continue;
        SCORE *inner = &(*host.scores)[nested];
        // Skips a nested score whose first track's render record carries the hidden flag, provided
        // the score has flag bit 2 and its track is not track 0. If a link in this chain of
        // lookups is missing, the score is scanned.
        if (t != 0 && (inner->scoreFlags & 2) != 0 && host.renderRecords != nullptr &&
            *host.renderRecords != nullptr && inner->tracks != nullptr && inner->trackCount > 0) {
            const int ri = inner->tracks[0].renderIndex;
            const int rc = host.renderCount != nullptr ? *host.renderCount : 0;
            if (ri >= 0 && ri < rc && (*host.renderRecords)[ri] != nullptr &&
                ((*host.renderRecords)[ri]->renderFlags & kHiddenWithParent) != 0)
                continue;
        }
        currentScore = nested;
        // Asked once for the nested score as a whole, after currentScore has been switched to it,
        // since the check looks the score up by that index.
        if (CheckSeekFrameEventOn(0, type) == 0) continue;
        for (int j = 0; j < inner->trackCount && inner->tracks != nullptr; ++j) {
            currentScore = nested;
            TRACK &it = inner->tracks[j];
            if (it.scriptTable == nullptr || inner->currentFrame < 0 ||
                inner->currentFrame >= it.scriptCount)
                continue;
            const int object = it.scriptTable[inner->currentFrame];
            if (object < 0) continue;
            const int32_t r = ExecTrackScript(type, host.pointerEvents, states, nested, j, object);
            if (r != 0) return r;
        }
    }
    return 0;
}

// In the input phase the clicks on picked tracks come first, then the scan, and last the event
// words and queue counts are reset. The states stay 0 in the other phases.
int32_t CScript::ExecScript2(int type) {
    int32_t states[kScriptPointers] = {};
    if (type == kScriptInput) {
        for (int p = 0; p < kScriptPointers; ++p) {
            states[p] = ScriptPlayerEvtState != nullptr ? ScriptPlayerEvtState(player, p) : 0;
            if (host.pickedTrack != nullptr && host.pickedTrack[p] >= 0) {
                const int32_t r = EvtCastClick(states[p], p);
                if (r != 0) return r;
            }
        }
    }
    if (host.scores != nullptr && *host.scores != nullptr && host.scoreCount != nullptr &&
        *host.scoreCount > 0) {
        const int32_t r = scanScore(type, states, 0);
        if (r != 0) return r;
    }
    if (type == kScriptInput) {
        // Reached only when no handler returned a nonzero result. After an early return the event
        // words and counts keep their contents.
        if (host.pointerEvents != nullptr)
            memset(host.pointerEvents, 0, sizeof(int32_t) * kScriptPointers);
        if (host.keyDownCount != nullptr) *host.keyDownCount = 0;
        if (host.keyUpCount != nullptr) *host.keyUpCount = 0;
        if (host.charCount != nullptr) *host.charCount = 0;
        return 0;
    }
    if (type == kScriptTrack) return phaseTwoEnds();
    return 0;
}

// Runs after the track scan in a fixed order: MIDI end, movie end, timers, host notification. The
// first handler with a nonzero result ends the sequence.
int32_t CScript::phaseTwoEnds() {
    int ended = 0;
    if (ScriptPlayerMidiStatus != nullptr) ScriptPlayerMidiStatus(player, &ended);
    if (ended != 0 && midiEndPending != 0) {
        // Cleared before the handler runs, so a handler that asks to be told again does not have
        // its new request wiped out. The movie end below does the same.
        midiEndPending = 0;
        if (midiEndHandler >= 0) {
            Variant arg = integerArg(0);
            const int32_t r = DirectFunction(midiEndHandler, &arg, 1, nullptr);
            if (r != 0) return r;
        }
    }
    // Movie ends: the report of each movie cast is taken; no movie cast carries an end handler.
    if (ScriptStageMovieStatus != nullptr && host.casts != nullptr) {
        for (int i = 0; i < host.casts->movieCount; ++i) {
            int movieEnded = 0;
            ScriptStageMovieStatus(stage, i, &movieEnded);
        }
        // The script's file movie, the record after the last movie cast: its end runs the
        // movie-end procedure once, with true, when the script asked to be told.
        int fileEnded = 0;
        ScriptStageMovieStatus(stage, host.casts->movieCount, &fileEnded);
        if (fileEnded != 0 && movieEndPending != 0) {
            movieEndPending = 0;
            if (movieEndHandler >= 0) {
                Variant arg;
                arg = true;
                const int32_t r = DirectFunction(movieEndHandler, &arg, 1, nullptr);
                if (r != 0) return r;
            }
        }
    }
    // One clock reading serves the whole list, so the timers are judged against the same moment
    // however long the handlers take.
    const uint32_t now = PZGetTime();
    for (SCRIPTTIMER *t = timerList; t != nullptr; t = t->next) {
        // For timers, and for the notification below, a handler of 0 means none; the MIDI and
        // movie handlers use negative values for that.
        if (t->enabled == 0 || t->handler == 0) continue;
        if (t->interval <= 0) {
            // A timer without an interval would fire without end: once per frame.
            t->last = now;
        } else {
            const uint32_t interval = static_cast<uint32_t>(t->interval);
            // The comparison works on the wrapped difference, so it survives the 32-bit clock
            // rolling over: a time of 5 counts as 21 after 0xFFFFFFF0.
            if (!atOrAfter(now, t->last + interval)) continue;
            t->last += interval;
            if (static_cast<int32_t>(now - (t->last + interval)) > 0) {
                // Skips missed intervals so that a late timer fires once, while last stays on the
                // original rhythm. With last 0, interval 100 and now 350, last becomes 100, k is
                // 249 / 100 = 2, and last ends at 300. The - 1 leaves an exact boundary still due:
                // at 300, last stops at 200.
                const uint32_t k = (now - t->last - 1) / interval;
                t->last += k * interval;
            }
        }
        Variant arg = integerArg(t->argument);
        const int32_t r = DirectFunction(t->handler, &arg, 1, nullptr);
        if (r != 0) return r;
    }
    if (host.notifyPending != nullptr && *host.notifyPending != 0) {
        *host.notifyPending = 0;
        // The pending flag is already cleared here, so a notification without a handler is
        // dropped, and one that arrives while the handler runs waits for the next pass.
        if (notifyHandler != 0) {
            Variant args[4];
            args[0] = 0;
            args[1] = host.notifyNumbers != nullptr ? static_cast<int>(host.notifyNumbers[0]) : 0;
            args[2] = host.notifyNumbers != nullptr ? static_cast<int>(host.notifyNumbers[1]) : 0;
            args[3] = CPZStr(
                host.notifyText != nullptr && *host.notifyText != nullptr ? *host.notifyText : "");
            const int32_t r = DirectFunction(notifyHandler, args, 4, nullptr);
            if (r != 0) return r;
        }
    }
    return 0;
}

// In the track phase this answers 1 regardless and does its work as a side effect, noting on the
// score whether a seek is to be reported. Only a seek scan is really filtered, by that note; other
// phases pass. The first parameter is unused.
int CScript::CheckSeekFrameEventOn(int, int type) {
    SCORE *score =
        host.scores != nullptr && *host.scores != nullptr ? &(*host.scores)[currentScore] : nullptr;
    if (score == nullptr) return type == kScriptSeek ? 0 : 1;
    if (type == kScriptTrack) {
        score->seekEventPending = 0;
        if (seekEventSwitches == 0) return 1;
        // Builds a mask of reasons and keeps those enabled in bits 8 to 10 of the switches. At
        // frame 10 with next frame 11 the jump bit stays 0, but next frame 25 sets 4; switches of
        // 0x400 let it through, and seekEventKinds becomes 0x400.
        int32_t m =
            (score->nextFrame != score->currentFrame + 1 ? 4 : 0) | ((score->seekMode >> 1) & 3);
        m &= seekEventSwitches >> 8;
        if (m != 0) {
            score->seekEventKinds = m << 8;
            score->seekEventFrame = score->currentFrame;
            score->seekEventTarget = score->requestedFrame;
            score->seekEventPending = 1;
        }
        return 1;
    }
    if (type == kScriptSeek) return score->seekEventPending;
    return 1;
}

// Maps a phase to event numbers: 0 for frame, 8 for track, 15 for seek, and for input 2 to 7 and
// 12 to 14. The words hold the event bits of each pointer, and the first nonzero handler result
// ends the walk.
int32_t CScript::ExecTrackScript(int type, int32_t *words, int32_t *states, int score, int track,
                                 int object) {
    if (type == kScriptTrack) {
        Variant args[2];
        args[0] = score;
        args[1] = track;
        const int32_t r = ScriptExecute(object, 8, args, 2);
        // The request is consumed here, so it is reported once. The special result stops the scan,
        // and the remaining tracks get no event in this phase.
        if (r == 0 && jumpRequested != 0) {
            jumpRequested = 0;
            return kPzeJumpRequest;
        }
        return r;
    }
    if (type == kScriptSeek) {
        if (currentSeekKind == kSeekKindAfter) return EvtSeekExec(false, score, track, object);
        if (currentSeekKind == kSeekKindBefore) return EvtSeekExec(true, score, track, object);
        return 0;
    }
    if (type == kScriptFrame) {
        Variant args[2];
        args[0] = score;
        args[1] = track;
        return ScriptExecute(object, 0, args, 2);
    }
    if (type != kScriptInput || words == nullptr) return 0;
    for (int b = 0; b < kScriptPointers; ++b) {
        const int32_t w = words[b];
        if (w == 0) continue;
        int32_t viewport = 0, x = 0, y = 0, px = 0, py = 0;
        const int32_t state = states[b];
        if ((w & kPointerEventBits) != 0) {
            if (host.pointerPos != nullptr) {
                x = host.pointerPos[b].x;
                y = host.pointerPos[b].y;
            }
            if (host.pressPos != nullptr) {
                px = host.pressPos[b].x;
                py = host.pressPos[b].y;
            }
            if (stage != nullptr) viewport = stage->EXFindViewport(x, y);
        }
        int32_t r = 0;
        // Builds fresh arguments for each event. The array has room for seven values, and the
        // longest list passed below has six; a longer one needs a larger array.
        auto run = [&](int event, std::initializer_list<int> values) {
            Variant args[7];
            int n = 0;
            for (int v : values) args[n++] = v;
            return ScriptExecute(object, event, args, n);
        };
        // A press is delivered twice, as event 2 and then as event 12 with the viewport in front;
        // the second goes out only if the first returned 0. The coordinates are those of the
        // press, not the pointer's present position.
        if ((w & kPressBits) != 0) {
            r = run(2, {score, track, state, px, py});
            if (r == 0) r = run(12, {viewport, score, track, state, px, py});
            if (r != 0) return r;
        }
        if ((w & kMoveBit) != 0) {
            r = run(3, {score, track, state, x, y});
            if (r == 0) r = run(13, {viewport, score, track, state, x, y});
            if (r != 0) return r;
        }
        if ((w & kReleaseBits) != 0) {
            r = run(4, {score, track, state, x, y});
            if (r != 0) return r;
        }
        if ((w & kGestureBit) != 0) {
            // The gesture is named by the pointer whose record it is, never by an address.
            r = run(14, {score, track, state, x, y, b});
            if (r != 0) return r;
        }
        // Keyboard and character queues are not kept per pointer, so they are handled with pointer
        // 0 alone; otherwise a key could be delivered once for each pointer.
        if (b != 0) continue;
        // The low seven bits are cleared to make room for the modifier bits stored with each key.
        // A key of 0x241 gives code 0x41 and modifier 2, so a state of 0x80 is passed as 0x82.
        const int32_t mods = states[0] & 0xFF80;
        if ((w & kKeyDownBit) != 0 && host.keyDownCount != nullptr &&
            host.keyDownCodes != nullptr) {
            // The count may be larger than the queue, so it is capped before the codes are read.
            const int n = *host.keyDownCount < host.queueSize ? *host.keyDownCount : host.queueSize;
            for (int k = 0; k < n; ++k) {
                const int key = host.keyDownCodes[k];
                r = run(5, {score, track, key & 0xFF, mods | ((key >> 8) & 7)});
                if (r != 0) return r;
            }
        }
        if ((w & kCharBit) != 0 && host.charCount != nullptr && host.charCodes != nullptr) {
            const int n =
                *host.charCount < host.charQueueSize ? *host.charCount : host.charQueueSize;
            for (int k = 0; k < n; ++k) {
                r = run(6, {score, track, static_cast<int>(host.charCodes[k])});
                if (r != 0) return r;
            }
        }
        if ((w & kKeyUpBit) != 0 && host.keyUpCount != nullptr && host.keyUpCodes != nullptr) {
            const int n = *host.keyUpCount < host.queueSize ? *host.keyUpCount : host.queueSize;
            for (int k = 0; k < n; ++k) {
                const int key = host.keyUpCodes[k];
                r = run(7, {score, track, key & 0xFF, mods | ((key >> 8) & 7)});
                if (r != 0) return r;
            }
        }
    }
    return 0;
}

// The picked value is an index into the render records, not a track number; the record names the
// score and track. A lookup that leads nowhere returns 0, meaning no click event. The script gets
// event 1, then event 11 with the viewport in front if the first returned 0.
int32_t CScript::EvtCastClick(int32_t state, int pointer) {
    if (host.renderRecords == nullptr || *host.renderRecords == nullptr ||
        host.pickedTrack == nullptr)
        return 0;
    const int picked = host.pickedTrack[pointer];
    const int rc = host.renderCount != nullptr ? *host.renderCount : 0;
    if (picked < 0 || picked >= rc || (*host.renderRecords)[picked] == nullptr) return 0;
    const RENDERSCORE *rs = (*host.renderRecords)[picked];
    const int s = rs->scoreNumber, t = rs->trackNumber;
    const int count = host.scoreCount != nullptr ? *host.scoreCount : 0;
    if (s < 0 || s >= count) return 0;
    SCORE *score = &(*host.scores)[s];
    if (t < 0 || t >= score->trackCount || score->tracks == nullptr) return 0;
    // ScriptExecute checks the seek mode of currentScore, so this must name the clicked score
    // first.
    currentScore = s;
    TRACK &track = score->tracks[t];
    if (track.scriptTable == nullptr || score->currentFrame < 0 ||
        score->currentFrame >= track.scriptCount)
        return 0;
    const int object = track.scriptTable[score->currentFrame];
    if (object < 0) return 0;
    const int32_t x = host.pointerPos != nullptr ? host.pointerPos[pointer].x : 0;
    const int32_t y = host.pointerPos != nullptr ? host.pointerPos[pointer].y : 0;
    Variant args[6];
    args[0] = s;
    args[1] = t;
    args[2] = static_cast<int>(state);
    args[3] = static_cast<int>(x);
    args[4] = static_cast<int>(y);
    int32_t r = ScriptExecute(object, 1, args, 5);
    if (r != 0) return r;
    Variant more[6];
    more[0] = host.pickedViewport != nullptr ? static_cast<int>(host.pickedViewport[pointer]) : 0;
    more[1] = s;
    more[2] = t;
    more[3] = static_cast<int>(state);
    more[4] = static_cast<int>(x);
    more[5] = static_cast<int>(y);
    return ScriptExecute(object, 11, more, 6);
}

// Hands the script a three-element array: the frame left, the target and the reasons. The low bits
// of the third element tell the variant, so reasons of 0x400 become 0x402 before and 0x401 after.
int32_t CScript::EvtSeekExec(bool before, int score, int track, int object) {
    SCORE *s = &(*host.scores)[currentScore];
    ARRAY *a = VarArrayCreate(3, 3);
    if (a == nullptr) return 0;
    a->words[0] = s->seekEventFrame;
    a->words[1] = s->seekEventTarget;
    a->words[2] = (before ? 2 : 1) | s->seekEventKinds;
    // ScriptExecute sets currentEvent only once it has found a handler, so zeroing it here makes
    // it a marker for whether the call took place.
    currentEvent = 0;
    Variant args[5];
    args[0] = score;
    args[1] = track;
    args[2] = kSeekKindAfter + (before ? 1 : 0);
    args[3] = static_cast<const ARRAY *>(a);
    args[4] = 3;
    const int32_t r = ScriptExecute(object, 15, args, 5);
    // Still 0 means that no handler was entered and the array was not passed on, so it is deleted
    // here. Otherwise it went into eventArgs and must not be freed a second time.
    if (currentEvent == 0) ArrayDelete(a);
    return r;
}

int32_t CScript::ScriptExecute(int object, int event, Variant *args, int count) {
    // While bit 0 of the score's seek mode is set, its events are suppressed and count as handled;
    // only the seek event 15 gets through.
    if (event != 15 && host.scores != nullptr && *host.scores != nullptr &&
        ((*host.scores)[currentScore].seekMode & 1) != 0)
        return 0;
    // Each object owns 64 bytes in the table, sixteen four-byte entries indexed by event, so
    // object 2 and event 3 lie 140 bytes past the base. The sum is made in 64 bits so that a large
    // object number cannot wrap into the image.
    const int64_t at =
        static_cast<int64_t>(eventTableBase) + static_cast<int64_t>(object) * 64 + event * 4;
    int32_t entry = -1;
    // Event slots outside the image name no handler.
    if (object >= 0 && at >= 0 && at + 4 <= static_cast<int64_t>(codeSize)) {
        const uint8_t *p = code + at;
        // Assembled byte by byte as little-endian, so the table needs no alignment. An entry of -1
        // means that the object has no handler for the event.
        entry = static_cast<int32_t>(
            static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    }
    if (entry == -1) return 0;
    const int32_t savedPos = codePos;
    Container *savedLocals = locals;
    currentObject = object;
    currentEvent = event;
    for (int k = 0; k < count; ++k) eventArgs->AddItem(&args[k], false);
    locals = eventArgs;
    codePos = entry;
    const int32_t r = ExecuteCode();
    locals = savedLocals;
    // Only a successful run empties the arguments and restores the position. After a failure
    // codePos stays where execution stopped, while locals is restored either way.
    if (r == 0) {
        eventArgs->ClearItem();
        codePos = savedPos;
    }
    return r;
}

// Calls a procedure at a known code position, bypassing the event table and the seek suppression.
// It uses its own argument container, so a call made while an event handler is running does not
// disturb eventArgs.
int32_t CScript::DirectFunction(int entry, Variant *args, int count, Variant *result) {
    const int32_t savedPos = codePos;
    Container *savedLocals = locals;
    for (int k = 0; k < count; ++k) directArgs->AddItem(&args[k], false);
    locals = directArgs;
    codePos = entry;
    const int32_t r = ExecuteCode();
    if (r != 0) {
        locals = savedLocals;
        return r;
    }
    // The procedure's result is item 0 of its container, so it has to be copied out before
    // ClearItem.
    if (result != nullptr && directArgs->count > 0) *result = directArgs->at(0);
    codePos = savedPos;
    directArgs->ClearItem();
    locals = savedLocals;
    return 0;
}

// Runs a body: a count, that many local declarations appended to locals after the arguments, then
// statements until endFlag is set. Non-fatal errors are cleared between steps, so a bad statement
// does not end the body; a fatal one returns the error.
int32_t CScript::ExecuteCode() {
    auto stop = []() {
        return ErrorOut != nullptr ? ErrorOut(ERR_SCRIPT, __LINE__, __FILE__) : ERR_SCRIPT;
    };
    if (fatal()) return stop();
    errorFlags = 0;
    const int32_t m = SCReadInt();
    for (int32_t k = 0; k < m; ++k) {
        appendFromStream(locals, false);
        if (fatal()) return stop();
        errorFlags = 0;
    }
    // A body may end inside a loop or case, so the caller's depths are put back on both ways out.
    const int32_t savedLoop = loopDepth, savedCase = caseDepth;
    while (endFlag == 0) {
        errorFlags = 0;
        // A budget of 0 means no limit. With a budget of 3, three statements run; the fourth takes
        // the counter to -1, raises the error and is not executed.
        if (statementBudget > 0 && --statementsLeft < 0) SC_RAISE(kScErrCode);
        // fastStatement returns false for a statement it did not take, and ExecuteProc then runs
        // it.
        if (errorFlags == 0 && !fastStatement()) ExecuteProc();
        if (fatal()) {
            loopDepth = savedLoop;
            caseDepth = savedCase;
            return stop();
        }
    }
    loopDepth = savedLoop;
    caseDepth = savedCase;
    // Reset so that the end of this body does not also end the body that called it, whose loop
    // tests the same flag.
    endFlag = 0;
    assert(valid());
    return 0;
}

// A negative handler means that the script has none. The result of the handler is passed back, so
// the caller can see a failure.
int CScript::CloseScript() {
    if (loaded == 0 || closeHandler < 0) return 0;
    Variant arg;
    arg = true;
    return DirectFunction(closeHandler, &arg, 1, nullptr);
}

void CScript::DebugWrite(bool) {
    // Evaluated before the hook is tested, so the code position moves past the expression even
    // when nothing receives the text.
    const CPZStr text = evalString();
    if (AndroidScriptDebugWrite != nullptr) AndroidScriptDebugWrite(player, text.const_ptr());
}
