// OMA Client Provisioning bootstrap over the session test tree: w7 documents written here as XML
// and made WBXML with "xml2wbxml -v 1.3", decoded by the toolkit's provisioning decoder, give
// ./DMAcc/BootAcc_<id> with the address, its type from the application, both AppAuth entries at
// their derived levels (reversed with "swap_cp_peers"); the observer sees every parameter; the
// refusals (no w7, missing parameters, a server identifier that is no node name or is owned,
// over-long paths, a node that exists) leave the tree as it was; a replaced account comes back
// when its replacement fails; no secret parameter reaches the log.
#include "dm/sdk/source/engine/tdm/sess/sess_bootwap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/trg/trg_bootauth.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/boot_app.cc"  // NOLINT: the recording application, not yet in a library
#include "tests/dm/support/session_tree.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::dm;

using Bytes = std::vector<uint8_t>;

// The provisioning document converted by "xml2wbxml -v 1.3" in a scratch directory.
Bytes convertCp(const std::string &xml) {
    const char *base = std::getenv("TAVI_TEST_TMPDIR");
    if (base == nullptr) base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr ? base : "/tmp") + "/cpXXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return {};
    const std::string in = dir + "/cp.xml";
    const std::string out = dir + "/cp.wbxml";
    { std::ofstream(in, std::ios::binary) << xml; }
    const std::string cmd = "xml2wbxml -v 1.3 -o '" + out + "' '" + in + "' > /dev/null 2>&1";
    Bytes result;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir.c_str());
    return result;
}

std::string parm(const std::string &name, const std::string &value) {
    return "<parm name=\"" + name + "\" value=\"" + value + "\"/>";
}

std::string characteristic(const std::string &type, const std::string &body) {
    return "<characteristic type=\"" + type + "\">" + body + "</characteristic>";
}

std::string document(const std::string &body) {
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE wap-provisioningdoc PUBLIC \"-//WAPFORUM//DTD PROV 1.0//EN\" "
           "\"http://www.wapforum.org/DTD/prov.dtd\">\n"
           "<wap-provisioningdoc version=\"1.1\">" +
           body + "</wap-provisioningdoc>";
}

constexpr char kSrvSecret[] = "cp-server-secret-41";
constexpr char kSrvData[] = "cp-server-nonce-42";
constexpr char kClSecret[] = "cp-client-secret-43";
constexpr char kClData[] = "cp-client-nonce-44";
constexpr char kAddr[] = "https://cp.example.com/dm";

struct W7 {
    std::string appId = "w7";
    std::string providerId = "cpsrv";
    std::string addrParms = parm("ADDR", kAddr);
    bool clientData = true;
    std::string extra;  // more characteristics of the document
};

std::string w7Document(const W7 &w) {
    const std::string app = characteristic(
        "APPLICATION",
        parm("APPID", w.appId) + parm("PROVIDER-ID", w.providerId) + parm("NAME", "CP Server") +
            w.addrParms +
            characteristic("APPAUTH", parm("AAUTHLEVEL", "APPSRV") + parm("AAUTHTYPE", "DIGEST") +
                                          parm("AAUTHNAME", "cp-srv") +
                                          parm("AAUTHSECRET", kSrvSecret) +
                                          parm("AAUTHDATA", kSrvData)) +
            characteristic("APPAUTH", parm("AAUTHLEVEL", "CLIENT") + parm("AAUTHTYPE", "DIGEST") +
                                          parm("AAUTHNAME", "cp-client") +
                                          parm("AAUTHSECRET", kClSecret) +
                                          (w.clientData ? parm("AAUTHDATA", kClData) : "")));
    return document(w.extra + app);
}

class WapBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine_.start());
        ASSERT_EQ(0, tree_.load());
        if (WBXML_Context_get() == nullptr) {
            ASSERT_EQ(0, WBXML_Context_create());
        }
        fresh();
    }
    void TearDown() override {
        dropBsState();
        app_.observe(false);
        QXA_BS_term();
        (void)WBXML_Context_destroy();
        engine_.stop();
    }

    void dropBsState() {
        QXA_PL_free(bs_.accountName);
        bs_.accountName = nullptr;
        TDM_Context_setBsState(nullptr);
    }

    void fresh() {
        dropBsState();
        engine_.resetSession();
        SESS_SessionData *s = SESS_Context_getSessionData();
        QXA_PL_free(s->serverId);
        s->serverId = QXA_UTL_strdup("");
        std::memset(&bs_, 0, sizeof bs_);
        bs_.step = TDM_BS_AUTHENTICATING;
        TDM_Context_setBsState(&bs_);
        app_.cpParams.clear();
        app_.addresses.clear();
        ASSERT_EQ(0, app_.install());
    }

    uint16_t runBytes(const Bytes &bytes) {
        TDM_TrgInfo info;
        std::memset(&info, 0, sizeof info);
        info.triggerType = 1;
        info.bootProfile = 1;
        info.data = bytes.data();
        info.dataLength = static_cast<uint32_t>(bytes.size());
        return SESS_processWAPBoot(SESS_Context_getSessionData(), &info);
    }
    uint16_t run(const std::string &xml) {
        const Bytes wbxml = convertCp(xml);
        EXPECT_FALSE(wbxml.empty()) << "xml2wbxml failed";
        return runBytes(wbxml);
    }
    std::string recorded() const { return bs_.accountName != nullptr ? bs_.accountName : ""; }

    SessionEngine engine_;
    SessionTree tree_;
    TDM_BsState bs_{};
    BootApp app_;
};

TEST_F(WapBoot, BuildsTheAccountFromTheW7Application) {
    ASSERT_EQ(0, run(w7Document(W7{})));
    const std::string acc = "./DMAcc/BootAcc_cpsrv";
    EXPECT_EQ(acc, recorded());
    EXPECT_EQ(kAddr, SessionTree::value((acc + "/AppAddr/APPSRV/Addr").c_str()));
    EXPECT_EQ("IPv4", SessionTree::value((acc + "/AppAddr/APPSRV/AddrType").c_str()));
    EXPECT_EQ("cpsrv", SessionTree::value((acc + "/ServerID").c_str()));
    EXPECT_EQ("w7", SessionTree::value((acc + "/AppID").c_str()));
    EXPECT_EQ("CP Server", SessionTree::value((acc + "/Name").c_str()));
    EXPECT_EQ("CLCRED", SessionTree::value((acc + "/AppAuth/APPSRV/AAuthLevel").c_str()));
    EXPECT_EQ("SRVCRED", SessionTree::value((acc + "/AppAuth/CLIENT/AAuthLevel").c_str()));
    EXPECT_EQ(kSrvSecret, SessionTree::value((acc + "/AppAuth/APPSRV/AAuthSecret").c_str()));
    EXPECT_EQ(kClData, SessionTree::value((acc + "/AppAuth/CLIENT/AAuthData").c_str()));
    EXPECT_EQ("bin", SessionTree::format((acc + "/AppAuth/CLIENT/AAuthData").c_str()));
    EXPECT_EQ("cp-client", SessionTree::value((acc + "/AppAuth/CLIENT/AAuthName").c_str()));
    ASSERT_EQ(1u, app_.addresses.size());
    EXPECT_EQ(kAddr, app_.addresses[0]);
    // The observer saw every parameter as a w7 parameter, then the end of the document.
    ASSERT_FALSE(app_.cpParams.empty());
    EXPECT_TRUE(app_.cpParams.back().end);
    bool sawSecret = false;
    for (size_t i = 0; i + 1 < app_.cpParams.size(); ++i) {
        EXPECT_EQ(1, app_.cpParams[i].w7) << app_.cpParams[i].path;
        if (app_.cpParams[i].path == "APPLICATION[w7]/APPAUTH[CLIENT]/AAUTHSECRET") {
            sawSecret = app_.cpParams[i].value == kClSecret;
        }
    }
    EXPECT_TRUE(sawSecret);
    EXPECT_EQ("APPLICATION[w7]/APPID", app_.cpParams[0].path);
}

TEST_F(WapBoot, SwappedPeersReverseTheLevels) {
    QXA_Config_setIBool("swap_cp_peers", 1);
    ASSERT_EQ(0, run(w7Document(W7{})));
    EXPECT_EQ("SRVCRED", SessionTree::value("./DMAcc/BootAcc_cpsrv/AppAuth/APPSRV/AAuthLevel"));
    EXPECT_EQ("CLCRED", SessionTree::value("./DMAcc/BootAcc_cpsrv/AppAuth/CLIENT/AAuthLevel"));
}

TEST_F(WapBoot, BothAddressFormsGiveOneAddressLeaf) {
    W7 w;
    w.addrParms = parm("ADDR", kAddr) +
                  characteristic("APPADDR", parm("ADDR", "https://second.example.com/dm"));
    tavi::test::LogCapture log;
    ASSERT_EQ(0, run(w7Document(w)));
    EXPECT_EQ(kAddr, SessionTree::value("./DMAcc/BootAcc_cpsrv/AppAddr/APPSRV/Addr"));
    EXPECT_TRUE(log.contains("APPADDR/ADDR' skipped")) << log.dump();
}

TEST_F(WapBoot, AddressTypeWithoutTextIsLeftOut) {
    app_.giveAddrType = false;
    ASSERT_EQ(0, run(w7Document(W7{})));
    EXPECT_TRUE(SessionTree::exists("./DMAcc/BootAcc_cpsrv/AppAddr/APPSRV/Addr"));
    EXPECT_FALSE(SessionTree::exists("./DMAcc/BootAcc_cpsrv/AppAddr/APPSRV/AddrType"));
}

TEST_F(WapBoot, DocumentWithoutW7IsRefusedAfterTheObserverSawIt) {
    const std::string before = tree_.save();
    W7 w;
    w.appId = "w4";
    EXPECT_EQ(0x6213, run(w7Document(w)));
    EXPECT_EQ(before, tree_.save());
    ASSERT_GT(app_.cpParams.size(), 10u);
    for (size_t i = 0; i + 1 < app_.cpParams.size(); ++i) {
        EXPECT_EQ(0, app_.cpParams[i].w7) << app_.cpParams[i].path;
    }
    EXPECT_EQ("APPLICATION[w4]/APPID", app_.cpParams[0].path);
    EXPECT_EQ("w4", app_.cpParams[0].value);
    EXPECT_TRUE(app_.cpParams.back().end);
}

TEST_F(WapBoot, RefusalsLeaveTheTreeAsItWas) {
    const std::string before = tree_.save();
    struct Case {
        const char *name;
        W7 doc;
        uint16_t expected;
        const char *logged;
    };
    std::vector<Case> cases;
    {
        W7 w;
        w.clientData = false;
        cases.push_back(
            {"no CLIENT AAUTHDATA", w, 0x6208, "missing w7 parameter 'APPAUTH[CLIENT]/AAUTHDATA'"});
    }
    {
        W7 w;
        w.addrParms = "";
        cases.push_back({"no address", w, 0x6208, "missing w7 parameter 'ADDR' or 'APPADDR/ADDR'"});
    }
    for (const char *id : {"../DevInfo", "a/b", "..", ".", "x?prop=ACL"}) {
        W7 w;
        w.providerId = id;
        cases.push_back({"PROVIDER-ID not a node name", w, 0x6208, "is not a node name"});
    }
    {
        W7 w;
        w.providerId = kServerId;  // owned by ./DMAcc/srv, no overwriting
        cases.push_back({"server id owned", w, 0x6208, "already exists under root"});
    }
    {
        W7 w;
        w.appId = std::string(250, 'x');
        cases.push_back({"path over 255 characters", w, kQxaBufferTooSmall, "failed to map"});
    }
    for (const Case &c : cases) {
        fresh();
        tavi::test::LogCapture log;
        EXPECT_EQ(c.expected, run(w7Document(c.doc))) << c.name;
        EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.dump();
        EXPECT_EQ(before, tree_.save()) << c.name;
        EXPECT_EQ("", recorded()) << c.name;
    }
}

TEST_F(WapBoot, ANodeOfTheNewNameThatExistsIsNotTouched) {
    ASSERT_EQ(0, TMAN_addNode("", "./DMAcc/BootAcc_cpsrv", nullptr, nullptr, nullptr, 0, 0));
    ASSERT_EQ(0,
              TMAN_addNode("", "./DMAcc/BootAcc_cpsrv/ServerID", nullptr, nullptr, "other", 5, 1));
    const std::string before = tree_.save();
    EXPECT_EQ(0x6208, run(w7Document(W7{})));
    EXPECT_EQ(before, tree_.save());
    EXPECT_EQ("other", SessionTree::value("./DMAcc/BootAcc_cpsrv/ServerID"));
}

TEST_F(WapBoot, OverwritingReplacesTheAccountAndRestoresItOnFailure) {
    QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
    const std::string before = tree_.save();
    W7 w;
    w.providerId = kServerId;
    // The address-type question fails after the leaves are in: the old account comes back.
    app_.addrTypeAnswer = 0x77;
    EXPECT_EQ(0x77, run(w7Document(w)));
    EXPECT_EQ(before, tree_.save());

    fresh();
    app_.addrTypeAnswer = 0;
    ASSERT_EQ(0, run(w7Document(w)));
    EXPECT_EQ("./DMAcc/srv", recorded());  // the account keeps its name
    EXPECT_EQ("CP Server", SessionTree::value("./DMAcc/srv/Name"));
    EXPECT_FALSE(SessionTree::exists("./DMAcc/srv/AAuthPref"));
    EXPECT_EQ(kAddr, SessionTree::value("./DMAcc/srv/AppAddr/APPSRV/Addr"));
}

TEST_F(WapBoot, SingleAccountConfigurationRefusesANewServer) {
    QXA_Config_setEnum("accountsallowed", 0);
    EXPECT_EQ(kQxaBootstrapDisabled, run(w7Document(W7{})));
    EXPECT_FALSE(SessionTree::exists("./DMAcc/BootAcc_cpsrv"));
}

TEST_F(WapBoot, UnreadableInput) {
    EXPECT_EQ(kQxaBadArgument, SESS_processWAPBoot(SESS_Context_getSessionData(), nullptr));
    const std::string before = tree_.save();
    EXPECT_NE(0, runBytes({0x01, 0x0B, 0x6A, 0x00, 0xC5, 0x46}));
    EXPECT_NE(0, runBytes({}));
    EXPECT_EQ(before, tree_.save());
}

TEST_F(WapBoot, SecretParametersStayOutOfTheLog) {
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE));
    auto *flags = static_cast<uint32_t *>(QXA_CORE_TDMContext_getDebugData());
    ASSERT_NE(nullptr, flags);
    *flags = 0xFFFFFFFFu;
    tavi::test::LogCapture log;
    W7 w;
    w.extra = characteristic(
        "NAPDEF",
        parm("NAPID", "NAP1") + parm("NAME", "Example GPRS") +
            characteristic("NAPAUTHINFO", parm("AUTHTYPE", "PAP") + parm("AUTHNAME", "gprsuser") +
                                              parm("AUTHSECRET", "gprs-pass-45")));
    EXPECT_EQ(0, run(w7Document(w)));
    *flags = 0;
    (void)QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
    const std::string text = log.dump();
    EXPECT_NE(std::string::npos, text.find("OMA-CP message parser output")) << text;
    EXPECT_NE(std::string::npos, text.find("APPLICATION[w7]/APPAUTH[CLIENT]/AAUTHSECRET")) << text;
    for (const char *secret : {kSrvSecret, kSrvData, kClSecret, kClData, "gprs-pass-45"}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
    }
}

}  // namespace
