// Box arithmetic and chain walks shared by the segmentation's source files. Extents are
// right - left and bottom - top (without + 1); overlaps are the smaller far edge minus the larger
// near edge; gaps the larger near edge minus the smaller far edge. Internal to the library.
#pragma once

#include <algorithm>

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/segment.h"

namespace cdseg {

// The work buffer of one pass holds this many records.
constexpr int kSegCapacity = 2000;

inline int extW(const CdRect &r) { return r.right - r.left; }
inline int extH(const CdRect &r) { return r.bottom - r.top; }
inline int hOverlap(const CdRect &a, const CdRect &b) {
    return std::min(a.right, b.right) - std::max(a.left, b.left);
}
inline int vOverlap(const CdRect &a, const CdRect &b) {
    return std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
}
inline int hGap(const CdRect &a, const CdRect &b) { return -hOverlap(a, b); }
inline int vGap(const CdRect &a, const CdRect &b) { return -vOverlap(a, b); }
inline int unionW(const CdRect &a, const CdRect &b) {
    return std::max(a.right, b.right) - std::min(a.left, b.left);
}
inline int unionH(const CdRect &a, const CdRect &b) {
    return std::max(a.bottom, b.bottom) - std::min(a.top, b.top);
}
inline CdRect unite(const CdRect &a, const CdRect &b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}
inline int charH() { return SegLineInfo.charHeight; }
inline bool isHead(const SegBlock &b) { return b.state == 0; }

// Visits the records of the chain that starts at head, head first. The walk stops after
// kSegCapacity records so that a damaged chain cannot loop.
template <typename F>
void forChain(SegBlock *head, F visit) {
    int n = 0;
    for (SegBlock *p = head; p && n < kSegCapacity; p = p->next, ++n) visit(p);
}
template <typename F>
void forChain(const SegBlock *head, F visit) {
    int n = 0;
    for (const SegBlock *p = head; p && n < kSegCapacity; p = p->next, ++n) visit(p);
}

inline bool usableGray(const CdImage *im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->bytesPerLine >= im->width;
}
inline unsigned char pix(const CdImage *im, int x, int y) {
    return im->pixels[static_cast<long>(y) * im->bytesPerLine + x];
}

// Rows from rowFrom up to rowTo (exclusive) that hold, between colFrom and colTo (inclusive), a
// pixel other than white; the part outside the image is left out. inked counts them, runSum sums
// the runs of at least two consecutive inked rows.
struct InkRows {
    int inked = 0;
    int runSum = 0;
};
InkRows inkRows(const CdImage *image, int rowFrom, int rowTo, int colFrom, int colTo);

// The indices of a buffer's chain heads, in buffer order, taken when the list is made (or
// retaken). The merge passes walk it instead of every record: a merge only turns heads into
// members, so a walk that re-checks isHead at each visit sees exactly the heads a walk over all
// records would see, in the same order. Without arena memory the list holds every index.
class HeadList {
  public:
    HeadList(const SegBlock *blocks, int count)
        : blocks_(blocks),
          count_(std::max(count, 0)),
          hold_(static_cast<long long>(count_) * static_cast<long long>(sizeof(int))) {
        retake();
    }
    void retake() {
        idx_ = blocks_ ? reinterpret_cast<int *>(hold_.get()) : nullptr;
        if (!idx_) {
            n_ = count_;
            return;
        }
        n_ = 0;
        for (int i = 0; i < count_; ++i)
            if (isHead(blocks_[i])) idx_[n_++] = i;
    }
    int size() const { return n_; }
    int operator[](int i) const { return idx_ ? idx_[i] : i; }

  private:
    const SegBlock *blocks_;
    int count_;
    cdimg::ArenaBlock hold_;
    int *idx_ = nullptr;
    int n_ = 0;
};

// End-box refresh of the chain whose head is h, with reach factor factor / 10; widenLeft also
// lowers frontBox.left to the pieces' left edges.
void refreshEnds(SegBlock *h, int factor, bool widenLeft);

}  // namespace cdseg
