// Object factories of the stage tests: they take the place of the stage's defaults, count what
// they make, and answer null for one kind once the test's count of that kind is used up.
#include <new>

#include "tests/content/stage/stage_support.h"

namespace tavi::test::content {

FactoryLog &factories() {
    static FactoryLog log;
    return log;
}

namespace {

template <typename T>
T *make(FactoryLog::Kind kind, int &count) {
    FactoryLog &log = factories();
    if (log.failing == kind && log.failAfter >= 0 && count >= log.failAfter) return nullptr;
    ++count;
    return new (std::nothrow) T();
}

}  // namespace
}  // namespace tavi::test::content

using tavi::test::content::factories;
using tavi::test::content::FactoryLog;

CModel *CreateCModel() {
    return tavi::test::content::make<CModel>(FactoryLog::kModel, factories().models);
}
CSector *CreateCSector() {
    return tavi::test::content::make<CSector>(FactoryLog::kSector, factories().sectors);
}
CMaterial *CreateCMaterial() {
    return tavi::test::content::make<CMaterial>(FactoryLog::kMaterial, factories().materials);
}
CTexture *CreateCTexture() {
    return tavi::test::content::make<tavi::test::content::RecordingTexture>(FactoryLog::kTexture,
                                                                            factories().textures);
}
