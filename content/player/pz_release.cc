// Release of what a load made: scores with their tracks, element arrays, key, spline, value and
// transform records and labels; every cast table with its records and names; the script code
// image. Every pointer is cleared and every count zeroed as it goes, so a release after a partial
// load, or a second release, frees nothing twice.
#include <cstring>

#include <unistd.h>

#include "content/player/pz_load_util.h"

void CPlayer::ReleaseTrack(TRACK *t) {
    switch (t->elementKind) {
        case kElement3D: {
            T3DELEMENT *e = static_cast<T3DELEMENT *>(t->elements);
            for (int32_t i = 0; e != nullptr && i < t->length; ++i) {
                if (e[i].key != nullptr) pzload::release(e[i].key->spline);
                pzload::release(e[i].key);
            }
            break;
        }
        case kElementMaterial:
        case kElementLightMaterial: {
            MATELEMENT *e = static_cast<MATELEMENT *>(t->elements);
            for (int32_t i = 0; e != nullptr && i < t->length; ++i) pzload::release(e[i].values);
            break;
        }
        case kElementTransform: {
            TRANSFORMRECORD **slots = static_cast<TRANSFORMRECORD **>(t->elements);
            for (int32_t i = 0; slots != nullptr && i < t->length; ++i) pzload::release(slots[i]);
            break;
        }
        default:
            break;
    }
    pzload::release(t->elements);
    pzload::release(t->scriptTable);
    t->scriptCount = 0;
    // The tag-48 block is the loader's whatever the track type; the sound layer frees a sound
    // track's own at project start, when it gives the track its sound.
    pzload::release(t->soundObject);
    // A track's sound is normally released with the project's sounds; one made by a start that
    // failed part way goes here.
    if (t->sound != nullptr && PZ_NEIGHBOUR_PRESENT(&CPlayer::ReleaseSoundObject))
        ReleaseSoundObject(t->sound);
    t->sound = nullptr;
    pzload::release(t->scriptMatrix);
    // A script's puppet score owns its material block alone: the other pointers it holds are
    // copies of the timeline record's and are freed with that.
    if (auto *puppet = static_cast<RENDERSCORE *>(t->puppetScore)) free(puppet->attachment);
    pzload::release(t->puppetScore);
    pzload::release(t->puppetTransform);
    pzload::release(t->blendTransform);
    t->motionBlend = nullptr;
    pzload::release(t->trackMatrix);
    pzload::release(t->sectorFlags);
    t->sectorFlagCount = 0;
    pzload::release(t->trackName);
    pzload::release(t->trackData);
    t->trackDataCount = 0;
}

void CPlayer::ReleaseScore(SCORE *score) {
    for (int32_t i = 0; score->tracks != nullptr && i <= score->trackCount; ++i)
        ReleaseTrack(&score->tracks[i]);
    pzload::release(score->tracks);
    score->trackCount = score->tracksLoaded = 0;
    pzload::release(score->frameKinds);
    score->frameKindCount = 0;
    pzload::release(score->motionBlends);
    pzload::release(score->name);
    for (int32_t i = 0; score->labels != nullptr && i < score->labelCount; ++i)
        free(score->labels[i]);
    pzload::release(score->labels);
    score->labelCount = 0;
}

void CPlayer::releaseScores() {
    for (int32_t i = 0; scores != nullptr && i < scoreCount; ++i) ReleaseScore(&scores[i]);
    pzload::release(scores);
    scoreCount = 0;
}

// Frees one record of a cast type with what it owns.
void CPlayer::freeCastRecord(int type, void *record) {
    if (record == nullptr) return;
    switch (type) {
        case kCastModel:
            DeleteModel(static_cast<MODELDATA *>(record));
            break;
        case kCastTexture:
        case kCastBitmap: {
            // A stored header (tag 50) is the loader's own copy too, so it goes as well.
            BMPDATA *b = static_cast<BMPDATA *>(record);
            pzload::release(b->header);
            pzload::release(b->pixels);
            pzload::release(b->texParam);
            pzload::release(b->externalName);
            break;
        }
        case kCastEffect: {
            EFFECTDATA *e = static_cast<EFFECTDATA *>(record);
            for (uint8_t *&block : e->blocks) pzload::release(block);
            break;
        }
        case kCastParticle: {
            PARTICLEDATA *p = static_cast<PARTICLEDATA *>(record);
            pzload::release(p->intBlock);
            pzload::release(p->floatBlock);
            pzload::release(p->intBlock2);
            pzload::release(p->floatBlock2);
            pzload::release(p->pluginName);
            break;
        }
        case kCastProcedural: {
            PROCEDURALDATA *p = static_cast<PROCEDURALDATA *>(record);
            pzload::release(p->blockA);
            pzload::release(p->blockB);
            pzload::release(p->blockC);
            pzload::release(p->floatBlock);
            pzload::release(p->pluginName);
            break;
        }
        case kCastText: {
            TEXTDATA *t = static_cast<TEXTDATA *>(record);
            pzload::release(t->faceName);
            DeleteText(t);
            break;
        }
        case kCastSound:
        case kCastSound3D: {
            SOUNDDATA *sound = static_cast<SOUNDDATA *>(record);
            pzload::release(sound->buffer);
            if (sound->soundObject != nullptr && PZ_NEIGHBOUR_PRESENT(&CPlayer::ReleaseSoundObject))
                ReleaseSoundObject(sound->soundObject);
            sound->soundObject = nullptr;
            break;
        }
        case kCastMovie:
            DeleteMovie(static_cast<MOVIEDATA *>(record));
            break;
        case kCastMidi: {
            MIDIDATA *m = static_cast<MIDIDATA *>(record);
            pzload::release(m->data);
            if (m->tempPath != nullptr) unlink(m->tempPath);
            pzload::release(m->tempPath);
            break;
        }
        default:
            break;
    }
    free(record);
}

void CPlayer::DeleteCastData(int type, int slot, void *record) {
    if (record == nullptr) {
        int32_t *count = nullptr;
        void **table = tableOf(type, &count);
        if (table == nullptr || slot < 0 || slot > *count) return;
        record = table[slot];
        table[slot] = nullptr;
    }
    freeCastRecord(type, record);
}

// A type's cast table with the records it holds. Every table has one slot past its count (the
// movie table's is the player's own record).
void CPlayer::freeCastTable(int type) {
    int32_t *count = nullptr;
    void **table = tableOf(type, &count);
    for (int32_t i = 0; table != nullptr && i <= *count; ++i) freeCastRecord(type, table[i]);
    free(table);
    setTable(type, nullptr, 0);
}

void CPlayer::ReleaseContents() {
    releaseScores();
    releaseBackups();
    pzload::release(scriptCode);
    scriptCodeSize = 0;
    // Procedural, particle, effect and listener casts, then the other tables in their order.
    static constexpr int kOrder[] = {kCastProcedural, kCastParticle, kCastEffect, kCastListener,
                                     kCastMidi,       kCastSound3D,  kCastSound,  kCastMovie,
                                     kCastModel,      kCastLight,    kCastCamera, kCastText,
                                     kCastBitmap,     kCastTexture};
    for (int type : kOrder) freeCastTable(type);
    casts2.stringListCount = 0;
    for (int t = 0; t < kCastTypeCount; ++t) {
        for (int32_t i = 0; castNames[t] != nullptr && i < castNameCounts[t]; ++i)
            free(castNames[t][i]);
        pzload::release(castNames[t]);
        castNameCounts[t] = 0;
        declaredSizes[t] = 0;
    }
}

// The stream's end callback may run while it is destroyed (a section left open): it finds no
// stream then.
void CPlayer::dropStream() {
    CPZFile *stream = contentStream;
    contentStream = nullptr;
    delete stream;
}

// The half of a project's release that undoes its load: the content stream and the contents.
void CPlayer::releaseLoad() {
    dropStream();
    if (contentsLoaded) ReleaseContents();
    contentsLoaded = 0;
    pzload::release(delayedTable);
    delayedCount = 0;
}
