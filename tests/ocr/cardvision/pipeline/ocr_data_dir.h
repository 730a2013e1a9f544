// The OCR data directory of the pipeline tests: "<cwd>/OrVanta/OcrData/" with a link to the
// installed English model (KELOCR_ENG_MODEL, found by the build), set as the external directory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "ocr/cardvision/pipeline/ocr_engine.h"

namespace tavi::test::cv {

inline void useTestOcrData(const char *model) {
    std::filesystem::path dir = std::filesystem::current_path() / "OrVanta" / "OcrData";
    std::filesystem::create_directories(dir);
    if (!std::filesystem::exists(dir / "eng.traineddata")) {
        std::filesystem::create_symlink(model, dir / "eng.traineddata");
    }
    std::snprintf(OcrDataPath1, sizeof OcrDataPath1, "%s/", dir.string().c_str());
}

inline void restoreOcrData() {
    std::snprintf(OcrDataPath1, sizeof OcrDataPath1, "%s", "/sdcard/OrVanta/OcrData/");
}

}  // namespace tavi::test::cv
