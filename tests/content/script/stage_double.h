// A recording double of the stage's geometry services, linked into the operation tests in place
// of the stage's own: it records each call with its arguments and answers what the test
// scripted. One double is current at a time; without one every service fails.
#pragma once

#include <string>
#include <vector>

namespace tavi::test::content {

struct StageDouble {
    StageDouble();
    ~StageDouble();
    StageDouble(const StageDouble &) = delete;
    StageDouble &operator=(const StageDouble &) = delete;

    bool ok = true;                        // conversions, world position, billboard visibility
    float answer[3] = {1.5f, 2.5f, 3.5f};  // the values a service writes
    int sector = -1;                       // hits and nearest points
    int nearestKind = 0;  // where the nearest point lies, answered while `sector` is not negative
    float distance = 0.0f;
    float rect[4] = {};
    int status = 0;  // the stage's status word
    std::vector<std::string> calls;

    static StageDouble *current();
};

}  // namespace tavi::test::content
