// Tests of attestkeyprov run as a program in a scratch tree: the argument words and their
// levels, the verification outcome in the exit status, and the clean-up's conditions and order,
// with the remount program a recording script (nothing is ever remounted).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/attest/attest_test_support.h"

namespace {

using tavi::test::put;
using tavi::test::slurp;
using namespace tavi::test::attest;

// Result of one run of the tool. A status of -1 means the shell did not exit normally, a value
// that none of the tests expects.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Points the tool at scratch paths through environment variables. A clean-up test calls setState()
// to lay out the files, run() to execute the tool, then keyLibThere() and remounts() to see what
// it did.
class Tool : public ::testing::Test {
  protected:
    void SetUp() override {
        fuse_ = scratch_.root() + "/qfusing";
        keyLib_ = scratch_.root() + "/libmlkey.so";
        remountLog_ = scratch_.root() + "/remounts";
        script_ = scratch_.root() + "/remount.sh";
        // Records each remount with whether the key library is there at that moment, and fails
        // the remounts the test asked to fail.
        put(script_.c_str(),
            "#!/bin/sh\n"
            "# Records a remount request for the provisioning tool's tests.\n"
            "if [ -e '" +
                keyLib_ +
                "' ]; then lib=present; else lib=absent; fi\n"
                "echo \"$1 $lib\" >> '" +
                remountLog_ +
                "'\n"
                "[ -e \"" +
                scratch_.root() +
                "/fail-$1\" ] && exit 1\n"
                "exit 0\n");
        chmod(script_.c_str(), 0755);
        // system() hands this process's environment to the tool, so these must be set before
        // run(). The final 1 replaces values that an earlier test in the same process set.
        setenv("TAVI_ATTEST_QFUSE", fuse_.c_str(), 1);
        setenv("TAVI_ATTEST_KEYLIB", keyLib_.c_str(), 1);
        setenv("TAVI_ATTEST_REMOUNT", script_.c_str(), 1);
        // setState() writes PR_OK into this directory, so it must exist first.
        mkdir(scratch_.index().c_str(), 0750);
    }

    // The paths are quoted but args is not, so the shell splits it into words. An empty string
    // therefore gives the tool no argument at all, which is how the tests below start the
    // clean-up.
    ToolRun run(const std::string &args) {
        std::string out = scratch_.root() + "/stdout", err = scratch_.root() + "/stderr";
        std::string command =
            std::string("'") + TOOL_PATH + "' " + args + " >'" + out + "' 2>'" + err + "'";
        ToolRun r;
        int status = system(command.c_str());
        // system() returns a wait status, not an exit code: on Linux an exit of 1 arrives as 256
        // and has to be unpacked.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out.c_str());
        r.err = slurp(err.c_str());
        return r;
    }

    // Removes each file before perhaps writing it again, so nothing carries over from the previous
    // case, and drops the log so that remounts() shows the next run alone. A null fuse means no
    // file, while an empty string means an empty file. unlink() cannot remove a directory, so a
    // test that puts one at these paths must take it away itself.
    void setState(const char *fuse, bool keyLib, bool marker) {
        unlink(fuse_.c_str());
        if (fuse != nullptr) put(fuse_.c_str(), fuse);
        unlink(keyLib_.c_str());
        if (keyLib) put(keyLib_.c_str(), "ELF");
        std::string m = scratch_.index() + "/PR_OK";
        unlink(m.c_str());
        if (marker) put(m.c_str(), "OK");
        unlink(remountLog_.c_str());
    }

    bool keyLibThere() const { return access(keyLib_.c_str(), F_OK) == 0; }
    std::string remounts() const { return slurp(remountLog_.c_str()); }

    Scratch scratch_;
    std::string fuse_, keyLib_, remountLog_, script_;
};

TEST_F(Tool, ArgumentWordsRunTheVerification) {
    struct Case {
        const char *arg;
        int status;
        const char *printed;  // null: no start line expected
    } cases[] = {
        {"en_pem", 0, "Key Provisioning Start!! Security Level = 2\r\n"},
        {"pfx2", 0, "Key Provisioning Start!! Security Level = 1\r\n"},
        {"pemfile", 0, "Key Provisioning Start!! Security Level = 0\r\n"},
        {"en_pfx", 0, "Key Provisioning Start!! Security Level = 3\r\n"},
        {"mod", 0, "Key Provisioning Start!! Security Level = 4\r\n"},
        {"exp", 0, "Key Provisioning Start!! Security Level = 5\r\n"},
        {"verify", 0, nullptr},
        {"xyz", 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        ToolRun r = run(c.arg);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Checked outside the branch below because even a refused word is logged first.
        EXPECT_NE(r.err.find(std::string("D/mlkey: argv[1] : ") + c.arg), std::string::npos);
        if (c.printed != nullptr) {
            EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Key Provisioning Success!\r\n"), std::string::npos);
        } else {
            // The start and success lines share this prefix, so one search rules out both.
            EXPECT_EQ(r.out.find("Key Provisioning"), std::string::npos) << r.out;
        }
    }
    EXPECT_NE(run("xyz").err.find("E/mlkey: Wrong argument"), std::string::npos);
    EXPECT_FALSE(tavi::test::slurp((scratch_.index() + "/PR_OK").c_str()).size() > 0)
        << "the tool never writes the marker";
}

TEST_F(Tool, FailedVerificationIsAFailedRun) {
    // The private half of pair 0 with the public half of pair 1, so what fails is the match
    // between the two.
    scratch_.putKeys(keyPair(0).privatePem, keyPair(1).publicPem);
    ToolRun r = run("en_pem");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Key Provisioning Start!! Security Level = 2"), std::string::npos);
    EXPECT_EQ(r.out.find("Key Provisioning Success!"), std::string::npos);
    EXPECT_NE(r.err.find("E/mlkey: MLProv_Verify failed"), std::string::npos) << r.err;
    EXPECT_EQ(run("verify").status, 1);
}

// Each row departs from the complete state ("1", library, marker) in one respect, so each shows
// that this condition alone stops the removal. Declining to clean up still exits with 0.
TEST_F(Tool, CleanUpRemovesTheKeyLibraryOnlyWhenEverythingHolds) {
    struct Case {
        const char *name;
        const char *fuse;  // null: no fuse-state file
        bool keyLib;
        bool marker;
        const char *line;  // a log line the state gives
    } cases[] = {
        {"fuses not blown", "0", true, true, "Qfuse blow is not done"},
        {"no marker", "1", true, false, "ML_OK file is not existed"},
        {"no key library", "1", false, true, "ml key lib is removed"},
        {"empty fuse file", "", true, true, "Qfuse state file read error : nRet: 0"},
        {"unexpected fuse state", "2", true, true, "qfusing have unexpected result"},
        {"no fuse file", nullptr, true, true, "Qfuse state file open error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setState(c.fuse, c.keyLib, c.marker);
        ToolRun r = run("");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // Compared with the starting state, not with true, because one row begins without a
        // library.
        EXPECT_EQ(keyLibThere(), c.keyLib);
        EXPECT_EQ(remounts(), "");
    }

    // The trailing newline shows that a fuse file ending in a line break still counts as 1.
    setState("1\n", true, true);
    ToolRun r = run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(keyLibThere());
    // The library is there at the first remount and gone at the second, which places the removal
    // between them.
    EXPECT_EQ(remounts(), "rw present\nro absent\n");
    EXPECT_NE(r.err.find("D/mlkey: Remove mlkeylib"), std::string::npos);
    EXPECT_NE(r.err.find("Qfuse blow is done"), std::string::npos);
}

TEST_F(Tool, CleanUpStepsThatFail) {
    // The read-write remount fails: nothing is removed and nothing more is remounted.
    setState("1", true, true);
    // The script looks for fail- plus its first argument, after it has written its log line, so a
    // failed remount is still recorded.
    put((scratch_.root() + "/fail-rw").c_str(), "");
    EXPECT_EQ(run("").status, 1);
    EXPECT_TRUE(keyLibThere());
    EXPECT_EQ(remounts(), "rw present\n");
    // setState() does not clear this file. Left behind, it would fail the read-write remounts of
    // the next two parts.
    unlink((scratch_.root() + "/fail-rw").c_str());

    // The removal fails: the partition still goes back to read-only.
    setState("1", false, true);
    // A directory with a file in it exists at the library's path, but neither unlink() nor rmdir()
    // can remove it. The state above leaves out the library so that the name is free for mkdir().
    mkdir(keyLib_.c_str(), 0700);
    put((keyLib_ + "/inside").c_str(), "x");
    EXPECT_EQ(run("").status, 1);
    EXPECT_EQ(remounts(), "rw present\nro present\n");
    unlink((keyLib_ + "/inside").c_str());
    rmdir(keyLib_.c_str());

    // The read-only remount fails after the removal.
    setState("1", true, true);
    put((scratch_.root() + "/fail-ro").c_str(), "");
    EXPECT_EQ(run("").status, 1);
    // The run reports failure although the library is already gone, so a status of 1 does not mean
    // that nothing changed.
    EXPECT_FALSE(keyLibThere());
    EXPECT_EQ(remounts(), "rw present\nro absent\n");
}

TEST_F(Tool, FuseStateThatCannotBeRead) {
    setState(nullptr, true, true);
    mkdir(fuse_.c_str(), 0700);  // opens, but gives no bytes
    ToolRun r = run("");
    EXPECT_EQ(r.status, 0);
    // The number logged tells the two cases apart: -1 for a read that fails, as on a directory,
    // and 0 for the empty file in the table above.
    EXPECT_NE(r.err.find("Qfuse state file read error : nRet: -1"), std::string::npos) << r.err;
    EXPECT_TRUE(keyLibThere());
    EXPECT_EQ(remounts(), "");
}

}  // namespace
