// A Java callback object for tests of the file layer (the neutral stub otherwise): serves the files
// of one folder as assets (each read whole when opened), and answers a fixed native-library path.
// The operations answer as the Java side does: assetOpen 0 when open, assetReadByte negative at the
// end, seeks 0 on success.
#pragma once

#include <string>

#include "tests/content/support/andr_func_stub.h"

namespace tavi::test::content {

class FolderAssets : public AndrFuncStub {
  public:
    FolderAssets(std::string folder, std::string soLibraryPath)
        : folder_(std::move(folder)), soLibraryPath_(std::move(soLibraryPath)) {}

    int GetSoLibraryPath(char *buf) override;
    int assetOpen(const char *name) override;
    void assetClose() override;
    int assetGetSize() override;
    bool assetIsEof() override;
    int assetReadByte() override;
    int assetReadBuf(void *buf, int n) override;
    int assetSeek(int position) override;
    int assetGetPos() override;
    int assetSkip(int count) override;

    const std::string &openName() const { return openName_; }  // "" when none is open
    int closes() const { return closes_; }

  private:
    std::string folder_;
    std::string soLibraryPath_;
    std::string openName_;
    std::string bytes_;
    bool open_ = false;
    long pos_ = 0;
    int closes_ = 0;
};

}  // namespace tavi::test::content
