// A directory of its own for each test case: entered when the case starts and left when it ends,
// for components that keep fixed file names relative to the working directory.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace tavi::test {

// Enters a directory named after the running case, below the current directory, and goes back on
// destruction. The files a previous run (or an earlier repetition) left there are removed on
// entry, so every case starts from an empty directory. Build it in SetUp, after gtest has started
// the case; check ok() there.
class CaseDirectory {
  public:
    CaseDirectory() {
        if (getcwd(home_, sizeof home_) == nullptr) return;
        const std::string dir = testing::UnitTest::GetInstance()->current_test_info()->name();
        entered_ =
            (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && ::chdir(dir.c_str()) == 0;
        if (entered_) entered_ = emptyCurrent();
    }
    ~CaseDirectory() {
        if (entered_) {
            EXPECT_EQ(::chdir(home_), 0);
        }
    }
    CaseDirectory(const CaseDirectory &) = delete;
    CaseDirectory &operator=(const CaseDirectory &) = delete;
    bool ok() const { return entered_; }

  private:
    // Unlinks every entry of the current directory except "." and ".." (the cases make no
    // subdirectories).
    static bool emptyCurrent() {
        DIR *d = ::opendir(".");
        if (d == nullptr) return false;
        bool ok = true;
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (::unlink(name.c_str()) != 0) ok = false;
        }
        ::closedir(d);
        return ok;
    }
    char home_[PATH_MAX] = {};
    bool entered_ = false;
};

}  // namespace tavi::test
