// A canonical text of everything a load left in a player: the properties with the stage-option
// and render-state records, every cast table with its records and names, the script code image,
// and every score with its labels and tracks down to each element. Two loads of one project give
// the same text whatever its compression mode or source; a test compares texts to see what a load
// read, or a difference between two loads.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "content/player/pz_player.h"

namespace tavi::test::content {

// Reads a loaded player's tables without changing them and appends what it finds, line by line, to
// one string. The static entry point runs the sections in a fixed order, which is part of the
// result, and scores pass down through tracks to elements. Small helpers turn strings, number runs
// and vectors into pieces that are then formatted into a line. Absent records are mostly left out
// while indexes are printed, so a gap stays visible. Pointers appear only as contents, offsets or
// presence, because addresses would differ between two loads of the same project.
class ContentDump {
  public:
    static std::string of(const CPlayer &p) {
        // A fresh object for each call starts with an empty text, so one dump never carries over
        // into the next.
        ContentDump d;
        d.properties(p);
        d.casts(p);
        d.models(p);
        d.bitmaps(p);
        d.scores(p);
        return d.out_;
    }

  private:
    // Formats into a 512-byte buffer, terminator included, and adds the newline afterwards, so the
    // line is ended whatever the length of its text. In the attribute the format is argument 2
    // because the hidden object pointer counts as argument 1; this lets the compiler check the
    // values against the format at each call.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char buf[512];
        va_list args;
        va_start(args, format);
        vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        out_ += buf;
        out_ += '\n';
    }
    static std::string text(const char *t) {
        // The quotes keep three cases apart: a null pointer gives null, an empty string gives a
        // pair of quotes, and a string spelling null appears inside quotes.
        return t != nullptr ? '"' + std::string(t) + '"' : "null";
    }
    // Joins n values with single spaces: 1, 0.5 and 3 become "1 0.5 3". The conversion to double
    // lets one format serve bytes, integers and floats, and makes bytes print as numbers instead
    // of characters. With %g a value has six significant digits, so 1234567 reads 1.23457e+06. A
    // null pointer or a count of 0 gives an empty string, which is why callers pass optional
    // blocks without testing them.
    template <typename T>
    std::string words(const T *values, int n) {
        std::string s;
        for (int i = 0; values != nullptr && i < n; ++i) {
            char buf[32];
            snprintf(buf, sizeof buf, "%s%g", i == 0 ? "" : " ", static_cast<double>(values[i]));
            s += buf;
        }
        return s;
    }

    void properties(const CPlayer &p) {
        line("stage %d x %d fps %d", p.stageWidth, p.stageHeight, p.framesPerSecond);
        line("screen %d flag %d background %d flag24 %d skip %d flag40 %d", p.screenValue,
             p.screenFlag, p.backgroundColour, p.property24, p.frameSkipEnabled, p.stageFlag40);
        line("audio %d %d %d flip %d flag156 %d version %d", p.audioSampleRate, p.audioChannels,
             p.audioBits, p.flipOptionSource, p.property156, p.formatVersion);
        line("bytes 250=%d 251=%d 252=%d 253=%d 254=%d codepage %d", p.stageObjectMode,
             p.property251, p.numberFormat, p.contentEncoding, p.stringEncoding, p.codePage);
        // Views the option record as 14 consecutive 32-bit integers, so the record must be at
        // least 56 bytes long. A float seen this way would show its bit pattern as an integer, so
        // the two factors are printed by value on the next line.
        line("options %s", words(reinterpret_cast<const int32_t *>(&p.stageOption), 14).c_str());
        line("factors %g %g", static_cast<double>(p.stageOption.factor[0]),
             static_cast<double>(p.stageOption.factor[1]));
        line("render %s", words(p.renderState.word, 20).c_str());
        line("script %d [%s]", p.scriptCodeSize, words(p.scriptCode, p.scriptCodeSize).c_str());
        line("loaded %d stream %s", p.contentsLoaded,
             p.contentStream != nullptr ? "open" : "closed");
    }

    void casts(const CPlayer &p) {
        for (int t = 0; t < kCastTypeCount; ++t) {
            // A cast type gets a line if it has either a declared size or a name table, so a type
            // with neither leaves no trace in the text.
            if (p.declaredSizes[t] != 0 || p.castNames[t] != nullptr)
                line("type %d size %d names %d", t, p.declaredSizes[t], p.castNameCounts[t]);
            // Name counts are exclusive bounds: a count of 2 visits names 0 and 1. The record
            // tables further down treat their count as the last index instead.
            for (int i = 0; p.castNames[t] != nullptr && i < p.castNameCounts[t]; ++i)
                if (p.castNames[t][i] != nullptr)
                    line("  name %d %s", i, text(p.castNames[t][i]).c_str());
        }
        line("string lists %d", p.casts2.stringListCount);
        // The count is the highest index here, so a table that is not null must hold one entry
        // more than its count: a count of 2 visits 0, 1 and 2. The other cast tables, including
        // models and bitmaps, are walked the same way.
        for (int i = 0; p.casts2.midis != nullptr && i <= p.casts2.midiCount; ++i) {
            const MIDIDATA *r = p.casts2.midis[i];
            // The temporary file's name changes from load to load: only whether there is one.
            if (r != nullptr)
                line("midi %d: size %d data %s file %s", i, r->size,
                     r->data != nullptr ? "kept" : "none", r->tempPath != nullptr ? "yes" : "no");
        }
        const CASTTABLEBLOCK &c = p.casts;
        for (int i = 0; c.texts != nullptr && i <= c.textCount; ++i) {
            const TEXTDATA *r = c.texts[i];
            // A cast number without a record has a null entry. Skipping it while printing the
            // index of the others keeps the numbering of the table readable.
            if (r == nullptr) continue;
            line(
                "text %d: width %d colours %06x %06x values %d %d %d style %x %d %d font %d %d "
                "%d face %s",
                i, r->width, r->color, r->color2, r->value6, r->value7, r->value8, r->style,
                r->value15, r->value16, r->fontSize, r->value21, r->value22,
                text(r->faceName).c_str());
            for (int l = 0; r->lines != nullptr && l < r->lineCount; ++l)
                line("  line %d %s", l, text(r->lines[l]).c_str());
        }
        // Plain and 3D sounds share a record type, so one loop prints both. The arrays of tables
        // and counts are matched by position and k == 1 selects the 3D label, so all three must
        // keep the same order.
        const SOUNDDATA *const *soundTables[] = {p.casts2.sounds, p.casts2.sounds3D};
        const int32_t soundCounts[] = {p.casts2.soundCount, p.casts2.sound3DCount};
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; soundTables[k] != nullptr && i <= soundCounts[k]; ++i) {
                const SOUNDDATA *r = soundTables[k][i];
                if (r == nullptr) continue;
                // The samples pointer is printed as its distance from the start of the buffer,
                // which is the same in each load, while the address is not. A sound without
                // samples shows -1.
                line(
                    "sound%s %d: format %d %d %u %u %d %d extra %d samples %d at %d values %s "
                    "floats %s external %d path \"%s\"",
                    k == 1 ? " 3D" : "", i, r->formatTag, r->channels, r->samplesPerSec,
                    r->avgBytesPerSec, r->blockAlign, r->bitsPerSample, r->extraSize, r->dataSize,
                    r->samples != nullptr ? int(r->samples - r->buffer) : -1,
                    words(r->values, 3).c_str(), words(r->floats, 2).c_str(), r->external, r->path);
                // The dumped length is the sum of the format record, the extra bytes and the
                // sample bytes: with 2 extra and 100 data bytes it is kWaveFormatSize + 102. The
                // length is 0 for a null buffer, whose sizes still appear in the line above.
                line("  buffer [%s]",
                     words(r->buffer,
                           r->buffer != nullptr ? kWaveFormatSize + r->extraSize + r->dataSize : 0)
                         .c_str());
            }
        }
        for (int i = 0; c.movies != nullptr && i <= c.movieCount; ++i) {
            const MOVIEDATA *r = c.movies[i];
            if (r == nullptr) continue;
            // A temporary file's name changes from load to load.
            line(
                "movie %d: %s values %d %d %d bytes %s temp %d v8 %d scales %g %g v11 %d "
                "colour %g %g %g %g v16 %d v17 %d f %g %s data %d last %d",
                i, r->tempFile != 0 ? "(temporary)" : text(r->path).c_str(), r->value3, r->value4,
                r->value5, words(r->bytes, 5).c_str(), r->tempFile, r->value8, double(r->scale1),
                double(r->scale2), r->value11, double(r->color.r), double(r->color.g),
                double(r->color.b), double(r->color.a), r->value16, r->value17,
                double(r->movieFloat), words(r->floats, 3).c_str(), r->dataSize, r->last);
        }
        for (int i = 0; c.cameras != nullptr && i <= c.cameraCount; ++i) {
            const CAMERADATA *r = c.cameras[i];
            if (r == nullptr) continue;
            line("camera %d: %g %g near %g far %g fog %d %06x %g %g v8 %g ind %d fov %g proj %d", i,
                 double(r->value0), double(r->value1), double(r->nearClip), double(r->farClip),
                 r->fogFlags, r->fogColor, double(r->fogStart), double(r->fogEnd),
                 double(r->value8), r->ignoreMaterial, double(r->fieldOfView), r->projection);
        }
        for (int i = 0; c.lights != nullptr && i <= c.lightCount; ++i) {
            const LIGHTDATA *r = c.lights[i];
            if (r == nullptr) continue;
            line(
                "light %d: kind %d lin %g inner %g color %06x range %g ind %d outer %g quad %g "
                "const %g mask %08x",
                i, r->kind, double(r->linearAttenuation), double(r->innerCone), r->color,
                double(r->range), r->ignoreMaterial, double(r->outerCone),
                double(r->quadraticAttenuation), double(r->constantAttenuation), r->viewportMask);
        }
        for (int i = 0; p.casts2.listeners != nullptr && i <= p.casts2.listenerCount; ++i) {
            const EARDATA *r = p.casts2.listeners[i];
            if (r != nullptr) line("listener %d: %s", i, words(r->values, 3).c_str());
        }
        for (int i = 0; c.effects != nullptr && i <= c.effectCount; ++i) {
            const EFFECTDATA *r = c.effects[i];
            if (r == nullptr) continue;
            line("effect %d: flag %d", i, r->flag);
            // Each of the three blocks has its own size, and the line is printed even for an empty
            // one. A size above 0 followed by empty brackets therefore means that the block
            // pointer is null.
            for (int b = 0; b < 3; ++b)
                line("  block %d [%s]", r->blockSizes[b],
                     words(r->blocks[b], r->blockSizes[b]).c_str());
        }
        for (int i = 0; c.particles != nullptr && i <= c.particleCount; ++i) {
            const PARTICLEDATA *r = c.particles[i];
            if (r == nullptr) continue;
            line("particle %d: %s value %d library %d", i, text(r->pluginName).c_str(), r->value,
                 r->libraryIndex);
            line("  ints [%s] floats [%s]", words(r->intBlock, r->intCount).c_str(),
                 words(r->floatBlock, r->floatCount).c_str());
            // The second pair of blocks has the same layout as the first and carries no label of
            // its own; only the order of the two lines tells them apart.
            line("  ints [%s] floats [%s]", words(r->intBlock2, r->intCount2).c_str(),
                 words(r->floatBlock2, r->floatCount2).c_str());
        }
        for (int i = 0; c.procedurals != nullptr && i <= c.proceduralCount; ++i) {
            const PROCEDURALDATA *r = c.procedurals[i];
            if (r == nullptr) continue;
            line("procedural %d: %s option %d library %d values %d %d", i,
                 text(r->pluginName).c_str(), r->option, r->libraryIndex, r->value1, r->value2);
            line("  a [%s] b [%s] c [%s] f [%s]", words(r->blockA, r->countA).c_str(),
                 words(r->blockB, r->countB).c_str(), words(r->blockC, r->countC).c_str(),
                 words(r->floatBlock, r->floatCount).c_str());
        }
    }

    // A checksum of a byte run (FNV-1a), so that pixel data show in one word.
    static uint32_t sum(const uint8_t *bytes, int64_t n) {
        // The hash starts from this value and, for each byte, applies the exclusive or before the
        // multiplication; unsigned arithmetic wraps at 32 bits by design. A null pointer or a
        // length of 0 returns the start value, so a picture without pixels shows 811c9dc5, while
        // the single byte 0x61 gives e40c292c.
        uint32_t h = 2166136261u;
        for (int64_t i = 0; bytes != nullptr && i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
        return h;
    }
    static std::string vec(const _GLVECTOR &v) {
        char buf[96];
        snprintf(buf, sizeof buf, "(%g %g %g)", double(v.x), double(v.y), double(v.z));
        return buf;
    }

    void models(const CPlayer &p) {
        const CASTTABLEBLOCK &c = p.casts;
        for (int i = 0; c.models != nullptr && i <= c.modelCount; ++i) {
            const MODELDATA *m = c.models[i];
            if (m == nullptr) continue;
            line(
                "model %d: width %d vertices %d polygons %d words %d sectors %d uv %d quad %d "
                "mask %08x distance %g fog %d skin %d name %s",
                i, m->indexWidth, m->vertexCount, m->polygonCount, m->indexCount, m->sectorCount,
                m->uvCount, m->quad, m->lightMask, double(m->drawDistance), m->fog, m->skinFormat,
                text(m->name).c_str());
            // The index list is untyped memory: a width of 1 means 32-bit entries, other widths
            // mean 16-bit ones. Read at the wrong width, the 16-bit indexes 1 and 2 would merge
            // into 131073 on a little-endian machine. The list is built with to_string, so large
            // indexes appear with all their digits instead of the six that %g would keep.
            std::string list;
            for (int k = 0; m->polygons != nullptr && k < m->indexCount; ++k)
                list += (k ? " " : "") +
                        std::to_string(m->indexWidth == 1
                                           ? static_cast<const int32_t *>(m->polygons)[k]
                                           : static_cast<const uint16_t *>(m->polygons)[k]);
            // A vertex is three consecutive floats, so 4 vertices print 12 numbers; the sector
            // list has one entry for each polygon.
            line("  vertices [%s] list [%s] sectors [%s]",
                 words(m->vertices, 3 * m->vertexCount).c_str(), list.c_str(),
                 words(m->polygonSectors, m->polygonCount).c_str());
            line("  bounds %s %s %g", vec(m->boundsMin).c_str(), vec(m->boundsMax).c_str(),
                 double(m->radius));
            // A coordinate set is read as a flat float run from its first u, which relies on u and
            // v lying side by side without padding: a uvCount of 4 prints 8 numbers. Missing sets
            // are left out, and the set number shows which ones exist.
            for (int k = 0; k < kModelUVSets; ++k)
                if (m->uvSets[k] != nullptr)
                    line("  uv %d [%s]", k, words(&m->uvSets[k]->u, 2 * m->uvCount).c_str());
            // Here the count is exclusive, and the entries are read directly, so each index below
            // sectorCount must have a record.
            for (int k = 0; m->sectors != nullptr && k < m->sectorCount; ++k) {
                const SECTDATA *sd = m->sectors[k];
                line(
                    "  sector %d: kind %d source %d alpha %d last %d mask %08x name %s "
                    "colour %g %g %g %g",
                    k, sd->kind, sd->sourceSector, sd->alphaTexture, sd->lastWord, sd->lightMask,
                    text(sd->name).c_str(), double(sd->colors[0].r), double(sd->colors[0].g),
                    double(sd->colors[0].b), double(sd->colors[0].a));
                for (int j = 0; j < kSectorSlots; ++j) {
                    const TEXSLOT *t = sd->slots[j];
                    // The bracketed run takes seven consecutive values starting at uScale, so it
                    // depends on the field order of the slot record: a field inserted there would
                    // change which values are printed.
                    if (t != nullptr)
                        line("    slot %d: texture %d kind %d mapping %d blend %g op %d [%s]", j,
                             t->texture, t->kind, t->mapping, double(t->blendFactor), t->operation,
                             words(&t->uScale, 7).c_str());
                }
                // One of the two arrays is enough for the line to appear; the absent one prints as
                // empty brackets. Position storage is measured in bytes, so it is divided by 4 to
                // count floats: 48 bytes give 12 numbers, the positions of four vertices.
                if (sd->geoPositions != nullptr || sd->geoIndices != nullptr)
                    line("    geometry %d %d strip %d positions [%s] indices [%s]",
                         sd->geoVertexCount, sd->geoPolygonCount, sd->stripFlags,
                         words(sd->geoPositions, sd->geoPositionBytes / 4).c_str(),
                         words(sd->geoIndices, sd->geoIndexCount).c_str());
            }
        }
    }

    void bitmaps(const CPlayer &p) {
        const CASTTABLEBLOCK &c = p.casts;
        // Textures and bitmaps use one record type and share the loop below. Tables and counts
        // must stay in the same order, because k == 0 also selects the word "texture".
        const BMPDATA *const *tables[] = {c.textures, c.bitmaps};
        const int32_t counts[] = {c.textureCount, c.bitmapCount};
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; tables[k] != nullptr && i <= counts[k]; ++i) {
                const BMPDATA *b = tables[k][i];
                if (b == nullptr) continue;
                // The header may be null. The record still gets its line then, with 0 for the
                // size, bit depth and colour count, so its flags and links are not lost.
                const BITMAPINFOHEADER *h = b->header;
                line(
                    "%s %d: %dx%d bits %d colours %d flags %08x kind %d key %d linked %d "
                    "delayed %d file %s pixels %d sum %08x",
                    k == 0 ? "texture" : "bitmap", i, h ? h->biWidth : 0, h ? h->biHeight : 0,
                    h ? h->biBitCount : 0, h ? int(h->biClrUsed) : 0, b->flags, b->pixelKind,
                    b->colorKey, b->linkedCast, b->delayedItem, text(b->externalName).c_str(),
                    b->pixelSize, sum(b->pixels, b->pixelSize));
                // The billboard parameters are optional, so this second line appears only for
                // pictures that carry them.
                if (b->texParam != nullptr) {
                    const BMPTEXPARAM *t = b->texParam;
                    line(
                        "  billboard %g %g blend %d colour %g flags %d depth %d %g [%g %g %g] "
                        "[%g %g]",
                        double(t->widthFactor), double(t->heightFactor), t->blendMode,
                        double(t->color.r), t->flags, t->depthMode, double(t->depthScale),
                        double(t->offsets[0]), double(t->offsets[1]), double(t->offsets[2]),
                        double(t->reflection[0]), double(t->reflection[1]));
                }
            }
        }
    }

    void scores(const CPlayer &p) {
        line("scores %d", p.scoreCount);
        // Scores are stored by value in one array, so there are no null entries to skip and the
        // count is an exclusive bound.
        for (int s = 0; p.scores != nullptr && s < p.scoreCount; ++s) {
            const SCORE &sc = p.scores[s];
            line("score %d %s: tracks %d length %d flags %d kinds [%s]", s, text(sc.name).c_str(),
                 sc.trackCount, sc.length, sc.scoreFlags,
                 words(sc.frameKinds, sc.frameKindCount).c_str());
            for (int i = 0; sc.labels != nullptr && i < sc.labelCount; ++i)
                if (sc.labels[i] != nullptr) line("  label %d %s", i, text(sc.labels[i]).c_str());
            for (int t = 0; sc.tracks != nullptr && t < sc.trackCount; ++t) track(t, sc.tracks[t]);
        }
    }

    void track(int n, const TRACK &t) {
        // The element kind is printed here, before the elements themselves, so a kind that the
        // element switch does not handle can still be seen in the text.
        line("  track %d: type %d cast %d parent %d length %d count %d kind %d name %s", n, t.type,
             t.castIndex, t.parentTrack, t.length, t.elementCount, t.elementKind,
             text(t.trackName).c_str());
        line("    word %d sector mode %d flags [%s] coord %d byte %d rotation %d quat %d",
             t.trackWord, t.sectorMode, words(t.sectorFlags, t.sectorFlagCount).c_str(),
             t.coordFlags, t.trackByte, t.rotationMode, t.quaternionKeys);
        // The link record is viewed as five 32-bit integers and so must be at least 20 bytes long.
        // Tracks without one get no link line.
        if (t.soundObject != nullptr)
            line("    link %s", words(reinterpret_cast<const int32_t *>(t.soundObject), 5).c_str());
        if (t.trackMatrix != nullptr) line("    matrix %s", words(t.trackMatrix, 16).c_str());
        line("    data [%s] script [%s]", words(t.trackData, t.trackDataCount).c_str(),
             words(t.scriptTable, t.scriptCount).c_str());
        // The walk is bounded by the track's length, not by the printed element count, so an
        // element array that is not null must have an entry for each index below that length.
        for (int i = 0; t.elements != nullptr && i < t.length; ++i) element(t, i);
    }

    // Appends to the string it is given instead of printing, so that the position, rotation and
    // scale parts of one key end up on a single line. The leading space separates each part from
    // what precedes it, and the bar divides the first control values from the second.
    static void part(std::string &s, const char *what, const T3DSPLINEPART &p) {
        char buf[160];
        snprintf(buf, sizeof buf, " %s(%g %g %g %g | %g %g %g %g)", what, double(p.control1[0]),
                 double(p.control1[1]), double(p.control1[2]), double(p.control1[3]),
                 double(p.control2[0]), double(p.control2[1]), double(p.control2[2]),
                 double(p.control2[3]));
        s += buf;
    }

    void element(const TRACK &t, int i) {
        // The element array is untyped, and the kind alone decides which record it is cast to. The
        // cast also sets the step from one element to the next, so a kind that does not match the
        // stored records would read from wrong positions.
        switch (t.elementKind) {
            case kElement3D: {
                const T3DELEMENT &e = static_cast<const T3DELEMENT *>(t.elements)[i];
                const T3DKEY *k = e.key;
                if (k == nullptr) {
                    // A frame without a key gets a line only if its flags are not 0. Frames that
                    // hold nothing stay out of the text, and the printed frame number shows where
                    // they were passed over.
                    if (e.motionFlags != 0) line("    %d: flags %02x", i, e.motionFlags);
                    return;
                }
                // Stays empty for a key without spline data, so the %s at the end of the line
                // below then adds nothing.
                std::string spline;
                if (k->spline != nullptr) {
                    part(spline, "p", k->spline->position);
                    part(spline, "r", k->spline->rotation);
                    part(spline, "s", k->spline->scale);
                }
                line(
                    "    %d: flags %02x key %02x/%02x p(%g %g %g) r(%g %g %g %g) s(%g %g %g) "
                    "e(%d %d %g)(%d %d %g)(%d %d %g)%s",
                    i, e.motionFlags, k->components, k->keyInterp, double(k->position.x),
                    double(k->position.y), double(k->position.z), double(k->rotation.x),
                    double(k->rotation.y), double(k->rotation.z), double(k->rotationW),
                    double(k->scale.x), double(k->scale.y), double(k->scale.z),
                    k->positionEasing.type, k->positionEasing.mode,
                    double(k->positionEasing.parameter), k->rotationEasing.type,
                    k->rotationEasing.mode, double(k->rotationEasing.parameter),
                    k->scaleEasing.type, k->scaleEasing.mode, double(k->scaleEasing.parameter),
                    spline.c_str());
                return;
            }
            case kElement2D: {
                // These elements lie in the array by value and have no null state, so each frame
                // of a 2D track yields a line, even if its fields are all 0.
                const T2DELEMENT &e = static_cast<const T2DELEMENT *>(t.elements)[i];
                line("    %d: cast %d flags %d at %d,%d size %d,%d angle %g", i, e.cast, e.flags,
                     e.x, e.y, e.width, e.height, double(e.angle));
                return;
            }
            case kElementEtc: {
                const ETCELEMENT &e = static_cast<const ETCELEMENT *>(t.elements)[i];
                line("    %d: number %d values %d %d", i, e.number, e.value1, e.value2);
                return;
            }
            case kElementMaterial:
            case kElementLightMaterial: {
                const MATELEMENT &e = static_cast<const MATELEMENT *>(t.elements)[i];
                // Both material kinds share one record type and differ only in how many values it
                // holds. The line prints twice that number, so a value array that is not null must
                // hold 2 * v entries.
                int v = t.elementKind == kElementMaterial ? kMaterialValues : kLightMaterialValues;
                if (e.values != nullptr)
                    line("    %d: values %s", i, words(e.values, 2 * v).c_str());
                return;
            }
            case kElementTransform: {
                // Unlike in the other cases, the array holds pointers to records, and a frame
                // without a transform has a null one and prints nothing. The first value is shown
                // as its 32-bit pattern in hexadecimal, so -1 would read ffffffff.
                const TRANSFORMRECORD *r = static_cast<TRANSFORMRECORD *const *>(t.elements)[i];
                if (r != nullptr)
                    line("    %d: transform %08x %d %g %g count %d [%s]", i,
                         static_cast<uint32_t>(r->value), r->word, double(r->first),
                         double(r->second), r->count, words(r->values, kTransformFloats).c_str());
                return;
            }
            default:
                return;
        }
    }

    // Grows in the order in which the sections run and is returned once the last one has finished.
    std::string out_;
};

}  // namespace tavi::test::content
