// The 3D content of the script tests on the GL stage: a camera and a flat-shaded white square in
// front of it, with the square's track handing its frames to script object 0.
#pragma once

#include <string>
#include <vector>

#include "content/base/cast_records.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"

namespace tavi::test::content {

// The score block of one score "main", `frames` long: track 0 camera 0 at the origin, track 1
// model 0 two units in front of it; track 1 names script object 0 in every frame.
inline std::string cameraAndModelScores(int frames) {
    TrackWriter camera;
    camera.length(frames).type(7).cast(0).parent(-1).block(32,
                                                           shownBlock3D(frames, {{0, {0, 0, 0}}}));
    TrackWriter model;
    model.length(frames).type(0).cast(0).parent(-1).block(32,
                                                          shownBlock3D(frames, {{0, {0, 0, 2}}}));
    scriptTrack(model, std::vector<int16_t>(frames, 0));
    ScoreWriter score;
    score.name("main").tracks(2).track(camera.end()).track(model.end());
    return scoreBlock({score.end()});
}

// A camera cast record: near and far distances, perspective, the field of view in degrees.
inline std::string cameraRecord(float nearDistance, float farDistance, float fov) {
    ByteWriter w;
    w.u8(18).f32(nearDistance).u8(19).f32(farDistance).u8(37).i32(1).u8(38).f32(fov).u8(255);
    return w.bytes();
}

// A camera cast record with a 90 degree field of view.
inline std::string rightAngleCamera() { return cameraRecord(0.5f, 100, 90); }

// Stage `width` x `height` at 30 frames per second, `frames` frames long: track 0 a camera at the
// origin (90 degrees), track 1 the square model (side 0.5) two units in front of it, covering the
// middle of the stage (8 x 8 pixels on a 64 x 48 stage); track 1 names script object 0 in every
// frame.
inline std::string squareModelContent(const ScriptAssembler &a, int width, int height, int frames) {
    ContentWriter w;
    w.stageSize(width, height).propInt(18, 30);
    ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties().tableSize(0xE0, 1).tableSize(0xE7, 1).scoreCount(1);
    w.section(0x20, cameraAndModelScores(frames));
    w.body().raw(castSection(kCastModel, {{0, {castPacket("square", 1, whiteSquareModel())}}}));
    w.body().raw(castSection(kCastCamera, {{0, {castPacket("eye", 0, rightAngleCamera())}}}));
    ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

}  // namespace tavi::test::content
