// Folder-backed assets for the file-layer tests.
#include "tests/content/base/folder_assets.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace tavi::test::content {

// The buffer is emptied first, so a refused path leaves "" beside the 0. A path needs one byte
// less than kPzAndrPathSize at most, because its terminator is copied along with it.
int FolderAssets::GetSoLibraryPath(char *buf) {
    buf[0] = '\0';
    if (soLibraryPath_.empty() || soLibraryPath_.size() >= static_cast<size_t>(kPzAndrPathSize)) {
        return 0;
    }
    memcpy(buf, soLibraryPath_.c_str(), soLibraryPath_.size() + 1);
    return 1;
}

int FolderAssets::assetOpen(const char *name) {
    if (name[0] == '\0') return -1;
    // A failed open returns before any member changes, so the asset opened earlier stays open with
    // its position.
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    if (!in) return -1;
    std::stringstream all;
    all << in.rdbuf();
    bytes_ = all.str();
    openName_ = name;
    open_ = true;
    pos_ = 0;
    return 0;
}

void FolderAssets::assetClose() {
    open_ = false;
    openName_.clear();
    bytes_.clear();
    // Counts every call, even one made while nothing is open.
    ++closes_;
}

int FolderAssets::assetGetSize() { return open_ ? static_cast<int>(bytes_.size()) : -1; }

bool FolderAssets::assetIsEof() { return !open_ || pos_ >= static_cast<long>(bytes_.size()); }

int FolderAssets::assetReadByte() {
    if (assetIsEof()) return -1;
    return static_cast<unsigned char>(bytes_[static_cast<size_t>(pos_++)]);
}

// A one-byte read answers 0 at the end and when nothing is open; other sizes answer -1 when
// closed. Longer reads are cut to what is left: with 10 bytes, position 8 and n = 4, two bytes are
// copied and 2 is returned.
int FolderAssets::assetReadBuf(void *buf, int n) {
    if (n == 1) {
        int c = assetReadByte();
        if (c < 0) return 0;
        *static_cast<unsigned char *>(buf) = static_cast<unsigned char>(c);
        return 1;
    }
    if (!open_ || n < 0) return -1;
    long left = static_cast<long>(bytes_.size()) - pos_;
    long count = n < left ? n : left;
    memcpy(buf, bytes_.data() + pos_, static_cast<size_t>(count));
    pos_ += count;
    return static_cast<int>(count);
}

int FolderAssets::assetSeek(int position) {
    // A position equal to the size is accepted: it is the end, where assetIsEof turns true.
    if (!open_ || position < 0 || position > static_cast<int>(bytes_.size())) return -1;
    pos_ = position;
    return 0;
}

int FolderAssets::assetGetPos() { return open_ ? static_cast<int>(pos_) : -1; }

int FolderAssets::assetSkip(int count) {
    if (!open_) return -1;
    long to = pos_ + count;
    if (to < 0 || to > static_cast<long>(bytes_.size())) return -1;
    pos_ = to;
    return 0;
}

}  // namespace tavi::test::content
