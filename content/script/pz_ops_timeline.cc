// Operations that steer the timeline and the content from a script: interval timers, seeks and
// loop breaks, the seek-event switches, motion blends, ini files of settings, deleting casts and
// queueing cast packages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_ini.h"
#include "content/script/pz_ops_paths.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;
using pzops::textOf;
using pzops::textValue;

namespace {

constexpr int kNewTimerInterval = 1000;
constexpr int kIniSlots = kScriptWorkBuffers;
// The size counts the end byte, so a string value has at most 1021 characters.
constexpr int kIniTextSize = 1022;
// Room for a number written with %G, which gives six significant digits: "-1.23457E-05" takes 12
// characters and the end.
constexpr int kIniFloatText = 24;
// OP_BreakLoop treats kinds 1 and 2 as inside a loop whose end is still to be found, and kinds 3
// and 4 as already at an end.
constexpr uint8_t kKindLoopStart = 1;
constexpr uint8_t kKindLoopEnd = 3;
constexpr uint8_t kKindLast = 4;

// Looks a timer up and, when `make` is set, creates it on first use. A new timer is zero-filled,
// so it starts disabled, and it is entered both in the list and in its slot. The caller has
// checked that the number lies within the slots.
SCRIPTTIMER *timerOf(CScript *s, int number, bool make) {
    SCRIPTTIMER *t = s->timerSlots[number];
    if (t != nullptr || !make) return t;
    t = new (std::nothrow) SCRIPTTIMER{};
    if (t == nullptr) return nullptr;
    t->number = number;
    t->interval = kNewTimerInterval;
    t->next = s->timerList;
    s->timerList = t;
    s->timerSlots[number] = t;
    return t;
}

// The count is reached through a pointer that may be null; that case counts as no scores, so every
// score number is refused.
int playerScoreCount(CScript *s) {
    return s->fields().scoreCount != nullptr ? *s->fields().scoreCount : 0;
}

// The ini slots are the machine's work buffers: each holds the full path of an open file.
char *&iniSlot(CScript *s, int slot) { return reinterpret_cast<char *&>(s->workBuffers[slot]); }

}  // namespace

// ---- Timers ----

Variant OP_TimerProc(CScript *s) {
    const int number = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    // The value is read before any check, so a refused call leaves the script past all its
    // operands.
    Variant value = *s->EvalExecute();
    if (number < 0 || number >= kScriptTimerSlots) {
        s->SC_RAISE(kScErrArrayIndex);
        return Variant();
    }
    // Tested before timerOf is called, so a bad sub-code does not leave a new timer behind.
    if (sub < 16 || sub > 19) {
        s->SC_RAISE(kScErrCode);
        return Variant();
    }
    SCRIPTTIMER *t = timerOf(s, number, true);
    if (t == nullptr) {
        s->SC_RAISE(kScErrInvalidOperation);
        return Variant();
    }
    switch (sub) {
        case 16: {
            const uint8_t on = static_cast<bool>(value) ? 1 : 0;
            // Enabling a timer that already runs changes nothing, so a script may repeat the call
            // without restarting its interval. The time is taken only on the change from off to
            // on.
            if (on != t->enabled) {
                t->enabled = on;
                if (on != 0) t->last = PZGetTime();
            }
            break;
        }
        case 17: {
            const int interval = static_cast<int>(value);
            if (interval != t->interval) {
                t->interval = interval;
                // A running timer counts its new interval from now. Writing the same interval
                // again does not reach this line and leaves the count alone.
                if (t->enabled != 0) t->last = PZGetTime();
            }
            break;
        }
        case 18:
            t->handler = static_cast<int>(value);
            break;
        // The range test above leaves just 19 for this branch.
        default:
            t->argument = static_cast<int>(value);
            break;
    }
    return Variant();
}

Variant OP_TimerFunc(CScript *s) {
    const int number = s->evalInt();
    const uint8_t sub = s->SCReadByte();
    if (number < 0 || number >= kScriptTimerSlots) {
        s->SC_RAISE(kScErrArrayIndex);
        return Variant();
    }
    // Sub-code 18, the handler, can be written by OP_TimerProc but not read.
    if (sub != 16 && sub != 17 && sub != 19) {
        s->SC_RAISE(kScErrCode);
        return Variant();
    }
    // Reading creates no timer. A slot not used yet gives an empty value, not the default
    // interval.
    const SCRIPTTIMER *t = timerOf(s, number, false);
    if (t == nullptr) return Variant();
    if (sub == 16) return booleanValue(t->enabled != 0);
    return integerValue(sub == 17 ? t->interval : t->argument);
}

// ---- Seeks and loop breaks ----

Variant OP_SeekFrame(CScript *s) {
    const int number = s->evalInt();
    const int frame = s->evalInt();
    const bool event = s->evalBool();
    SCORE *score = s->scoreAt(number);
    if (score == nullptr) return Variant();
    // The seek is a request left in the score, not carried out here. A negative frame becomes 0;
    // no upper bound is tested at this point.
    score->requestedFrame = frame < 0 ? 0 : frame;
    score->seekPending = 1;
    // The mode carries the script's event choice: 3 with it and 2 without, where OP_BreakLoop uses
    // 5 and 4.
    score->seekMode = event ? 3 : 2;
    CancelMotionBlend(score);
    return Variant();
}

Variant OP_BreakLoop(CScript *s) {
    const int number = s->evalInt();
    const bool event = s->evalBool();
    SCORE *score = s->scoreAt(number);
    if (score == nullptr || score->frameKinds == nullptr) return Variant();
    const int current = score->currentFrame;
    // Tested before the frame indexes frameKinds. Outside the table there is no loop to break, and
    // nothing is raised.
    if (current < 0 || current >= score->frameKindCount) return Variant();
    const uint8_t kind = score->frameKinds[current];
    if (kind < kKindLoopStart || kind > kKindLast) return Variant();
    // From kind 3 or 4 the target is simply the next frame. From kinds 1 and 2 it is the frame
    // after the loop's end: with kinds 0, 1, 2, 2, 3, 0 and current frame 2, the end is found at 4
    // and the target is 5.
    int target = current + 1;
    if (kind < kKindLoopEnd) {
        // The loop's end is the next frame of kind 3; without one there is nowhere to go.
        int end = current;
        while (end < score->frameKindCount && score->frameKinds[end] != kKindLoopEnd) ++end;
        if (end >= score->frameKindCount) return Variant();
        target = end + 1;
    }
    score->seekMode = event ? 5 : 4;
    score->seekPending = 1;
    // Unlike OP_SeekFrame, the current frame moves at once along with the requested one.
    score->currentFrame = score->requestedFrame = target;
    CancelMotionBlend(score);
    return Variant();
}

// Serves both reading and writing the switches. The value operand exists only in the writing form
// and is read after the sub-code has been accepted.
Variant Op_SeekFrameEventProcFunc(CScript *s, bool proc) {
    const uint8_t sub = s->SCReadByte();
    if (sub != 16) {
        s->SC_RAISE(kScErrCode);
        return Variant();
    }
    if (!proc) return integerValue(s->seekEventSwitches);
    s->seekEventSwitches = s->evalInt();
    return Variant();
}

// ---- Motion blends ----

Variant OP_SetMotionBlend(CScript *s) {
    int v[5];
    for (int &x : v) x = s->evalInt();
    int options = 0;
    // The three switches fill the bits from the lowest up: true, false, true gives 1 + 4 = 5.
    for (int bit = 0; bit < 3; ++bit) options |= s->evalBool() ? 1 << bit : 0;
    // Checked after all eight operands are read. The score number has to lie within the player's
    // count before it is passed on.
    if (v[0] < 0 || v[0] >= playerScoreCount(s) || s->player == nullptr) {
        s->SC_RAISE(kScErrInvalidScore);
        return Variant();
    }
    // The frame count is used without its sign, so -30 gives 30. The smallest 32-bit number has no
    // positive counterpart and becomes the largest instead of overflowing.
    const int frames = v[3] < 0 ? (v[3] == INT32_MIN ? INT32_MAX : -v[3]) : v[3];
    s->player->SetMotionBlend(v[0], v[1], v[2], frames, v[4], options);
    return Variant();
}

Variant OP_ResetMotionBlend(CScript *s) {
    int v[3];
    for (int &x : v) x = s->evalInt();
    if (v[0] < 0 || v[0] >= playerScoreCount(s) || s->player == nullptr) {
        s->SC_RAISE(kScErrInvalidScore);
        return Variant();
    }
    s->player->ResetMotionBlend(v[0], v[1], v[2]);
    return Variant();
}

// ---- Ini files ----

Variant OP_IniFileFunc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    // These two sub-codes open a file and take a path; the others take a slot, a section, a key
    // and a fallback value.
    if (sub == 16 || sub == 27) {
        const std::string path =
            pzops::joinedPath(s, textOf(*s->EvalExecute()), kPzProjectNameSize);
        if (path.empty()) return integerValue(-1);
        int free = -1;
        for (int i = 0; i < kIniSlots; ++i) {
            const char *held = iniSlot(s, i);
            // A path that is already open gives its existing slot, so no two slots hold the same
            // path. Closing that slot therefore closes it for everyone who was given the number.
            if (held != nullptr && path == held) return integerValue(i);
            // The first empty slot is noted, but the search goes on because a later slot may hold
            // this path.
            if (held == nullptr && free < 0) free = i;
        }
        if (free < 0) return integerValue(-1);
        // Allocated with new[], as sub-code 17 of OP_IniFileProc releases it with delete[].
        char *copy = new (std::nothrow) char[path.size() + 1];
        if (copy == nullptr) return integerValue(-1);
        memcpy(copy, path.c_str(), path.size() + 1);
        iniSlot(s, free) = copy;
        return integerValue(free);
    }
    const int slot = s->evalInt();
    const std::string section = textOf(*s->EvalExecute());
    const std::string key = textOf(*s->EvalExecute());
    Variant fallback = *s->EvalExecute();
    if (slot < 0 || slot >= kIniSlots) {
        s->SC_RAISE(kScErrInvalidValue);
        return Variant();
    }
    const char *path = iniSlot(s, slot);
    // A slot that is not open does not give the fallback: the result is an empty text for 20 and
    // an empty value for the others.
    if (path == nullptr) return sub == 20 ? textValue("") : Variant();
    switch (sub) {
        case 18:
        case 19: {
            // Sub-code 18 turns the fallback into 1 or 0 and 19 takes it as a whole number; both
            // return an integer.
            int def =
                sub == 18 ? (static_cast<bool>(fallback) ? 1 : 0) : static_cast<int>(fallback);
            // The reader is a function pointer that may be null, in which case the fallback is the
            // answer.
            return integerValue(ini_read_int != nullptr
                                    ? ini_read_int(section.c_str(), key.c_str(), def, path)
                                    : def);
        }
        case 20: {
            const std::string def = textOf(fallback);
            char out[kIniTextSize] = {};
            if (ini_read_str != nullptr) {
                ini_read_str(section.c_str(), key.c_str(), def.c_str(), out, sizeof out, path);
            } else {
                snprintf(out, sizeof out, "%s", def.c_str());
            }
            return textValue(out);
        }
        case 21: {
            char def[kIniFloatText] = {};
            // The fallback goes through the same text form as a stored number, so both are read
            // back by one path. %G keeps six significant digits: 0.1234567 comes back as 0.123457.
            PZsprintfd(def, sizeof def, "%G", static_cast<double>(fallback.GetFloat()));
            char out[kIniFloatText] = {};
            if (ini_read_str != nullptr) {
                ini_read_str(section.c_str(), key.c_str(), def, out, sizeof out, path);
            } else {
                memcpy(out, def, sizeof out);
            }
            float value = 0.0f;
            PZsscanff(out, "%G", &value);
            return floatValue(value);
        }
        default:
            return Variant();
    }
}

Variant OP_IniFileProc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    const int slot = s->evalInt();
    std::string section, key;
    Variant value;
    // The operands depend on the sub-code: 22 to 25 take a section, a key and a value, 26 a
    // section alone and 17 nothing more. They are read before the slot is checked.
    if (sub >= 22 && sub <= 25) {
        section = textOf(*s->EvalExecute());
        key = textOf(*s->EvalExecute());
        value = *s->EvalExecute();
    } else if (sub == 26) {
        section = textOf(*s->EvalExecute());
    } else if (sub != 17) {
        s->SC_RAISE(kScErrCode);
        return Variant();
    }
    if (slot < 0 || slot >= kIniSlots) {
        s->SC_RAISE(kScErrInvalidValue);
        return Variant();
    }
    // A reference to the slot itself, so that closing clears the slot and not a copy of the
    // pointer.
    char *&path = iniSlot(s, slot);
    if (sub == 17) {
        // Closing a slot that holds nothing does no harm, as delete[] accepts null. The null
        // written next makes the slot free for another path.
        delete[] path;
        path = nullptr;
        return Variant();
    }
    if (path == nullptr) return Variant();
    const char *sec = section.c_str();
    switch (sub) {
        case 22:
            if (ini_write_int != nullptr)
                ini_write_int(sec, key.c_str(), static_cast<bool>(value) ? 1 : 0, path);
            break;
        case 23:
            if (ini_write_int != nullptr)
                ini_write_int(sec, key.c_str(), static_cast<int>(value), path);
            break;
        case 24:
            if (ini_write_str != nullptr)
                ini_write_str(sec, key.c_str(), textOf(value).c_str(), path);
            break;
        case 25: {
            char text[kIniFloatText] = {};
            PZsprintfd(text, sizeof text, "%G", static_cast<double>(value.GetFloat()));
            if (ini_write_str != nullptr) ini_write_str(sec, key.c_str(), text, path);
            break;
        }
        default:
            // Reached by 26 alone, since 17 has returned and other codes were refused above. It
            // names a section but passes no key.
            if (ini_write_str != nullptr) ini_write_str(sec, nullptr, "", path);
            break;
    }
    return Variant();
}

// ---- Contents control ----

Variant OP_ContentsControl(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    CPlayer *player = s->player;
    switch (sub) {
        case 16: {
            const int type = s->evalInt();
            const int number = s->evalInt();
            if (player == nullptr || !player->CastCheck(number, type)) {
                s->SC_RAISE(kScErrInvalidCast);
                return Variant();
            }
            // The stage is called while the cast's data still exist; in the other order it would
            // be handed a cast that is already gone.
            if (s->stage != nullptr) s->stage->EXDeleteCast(type, number);
            player->DeleteCastData(type, number, nullptr);
            return booleanValue(true);
        }
        case 17: {
            const std::string name = textOf(*s->EvalExecute());
            // Two more operands belong to this sub-code. They are read to keep the script in step
            // and are not used.
            s->EvalExecute();
            s->EvalExecute();
            // A full queue refuses the package with an empty value and raises nothing; a queued
            // one returns true, which is how a script can tell.
            if (player == nullptr || player->packageQueueCount >= kPzPackageQueueSize)
                return Variant();
            // `name` ends with this block, so the queue gets a copy of its own, allocated with
            // malloc.
            char *copy = static_cast<char *>(malloc(name.size() + 1));
            if (copy == nullptr) return Variant();
            memcpy(copy, name.c_str(), name.size() + 1);
            player->packageQueue[player->packageQueueCount++] = copy;
            return booleanValue(true);
        }
        // Accepted without effect: no operand is read and no error is raised.
        case 18:
        case 19:
        case 20:
            return Variant();
        default:
            s->SC_RAISE(kScErrCode);
            return Variant();
    }
}
