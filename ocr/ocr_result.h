// The results the camera text recognition shares across its three folders (the image analysis,
// the recognition pipeline above it and the preview helpers): a call that can fail answers OCR_OK
// when it did its work, OCR_FAILED when it did not, and OCR_NO_BUFFER when an image buffer or the
// arena cannot be had (sizes it refuses, arrays too short for them, memory). Calls that answer a
// count, an index, a level or a yes/no keep those numbers, and a code that one call alone answers
// is named beside that call's declaration.
#pragma once

inline constexpr int OCR_OK = 1;
inline constexpr int OCR_FAILED = 0;
inline constexpr int OCR_NO_BUFFER = -1;
