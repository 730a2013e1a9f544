// Tests of the broadcast media plug-in as the media framework uses it: the plug-in library is
// opened, its factory called, and the framework's four operations reach the broadcast core and
// the test components behind it; deleting the plug-in closes the core.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <media/OMXPluginBase.h>

#include <memory>
#include <string>

#include "tests/media/testlibs/media_test_util.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::media::isLoaded;

// Runs the plug-in library against the real broadcast core, from loading to unloading. The fixture
// opens the library, finds the factory by its mangled name and makes one plug-in, which loads the
// core; the tests then call that plug-in and compare its answers with the table of names and roles
// below. Log lines and the loaded state of libraries show what the calls' results cannot:
// reference counts, and when the core and a component's library come and go. The plug-in must be
// deleted before its library is closed.
constexpr char kCore[] = "libkvdmbomxcore.so";

// The core's components and their roles, in table order.
const char *const kTable[][2] = {
    {"OMX.KV.demuxer.mhes", "demuxer_mhes"},
    {"OMX.KV.demuxer.midi", "demuxer_midi"},
    {"OMX.KV.demuxer.mmf", "demuxer_mmf"},
    {"OMX.KV.demuxer.musicam", "demuxer_musicam"},
    {"OMX.KV.demuxer.gstplugin", "demuxer"},
    {"OMX.KV.source.file", "demuxer"},
    {"OMX.KV.source.http", "demuxer_http"},
    {"OMX.KV.source.rtsp", "demuxer_rtsp"},
    {"OMX.KV.source.smooth", "demuxer"},
    {"OMX.KV.decoder.musicam", "audio_decoder_musicam"},
    {"OMX.KV.decoder.bsac", "audio_decoder_bsac"},
    {"OMX.KV.decoder.aac", "audio_decoder_aac"},
    {"OMX.KV.decoder.qcelp", "audio_decoder_qcelp13"},
    {"OMX.KV.encoder.qcelp", "audio_encoder_qcelp13"},
    {"OMX.KV.decoder.evrc", "audio_decoder_evrc"},
    {"OMX.KV.encoder.evrc", "audio_encoder_evrc"},
    {"OMX.KV.decoder.dts", "audio_decoder_dts"},
    {"OMX.KV.decoder.mp3", "audio_decoder_mp3"},
    {"OMX.KV.decoder.wma", "audio_decoder_wma"},
    {"OMX.KV.decoder.vorbis", "audio_decoder_vorbis"},
    {"OMX.KV.decoder.video", "video_decoder"},
    {"OMX.KV.decoder.audio", "audio_decoder"},
    {"OMX.KV.clock", "clock"},
    {"OMX.KV.render.audio.tessel", "audio_render"},
    {"OMX.KV.render.audio.android", "audio_render"},
    {"OMX.KV.render.audio.android.qcomlpa", "audio_render"},
    {"OMX.KV.render.video.tessel", "video_render"},
    {"OMX.KV.render.video.thumbnail", "video_render"},
    {"OMX.KV.render.video.android.hc", "video_render"},
    {"OMX.KV.render.video.android.ics", "video_render"},
    {"OMX.KV.render.video.android.ti", "video_render"},
};

using Factory = android::OMXPluginBase *(*)();

// Each test starts with the core unloaded and must leave it so, which makes the reference counts
// in the log predictable: 1 after SetUp, 0 after TearDown.
class KvPluginTest : public testing::Test {
  protected:
    void SetUp() override {
        // A core left over from an earlier test would make the later load and count checks
        // meaningless, so the test stops here.
        ASSERT_FALSE(isLoaded(kCore));
        library_ = dlopen(KV_PLUGIN_PATH, RTLD_NOW);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto factory = reinterpret_cast<Factory>(dlsym(library_, "_ZN7android15createOMXPluginEv"));
        ASSERT_NE(factory, nullptr);
        plugin_ = factory();
        ASSERT_NE(plugin_, nullptr);
    }
    void TearDown() override {
        // Clearing first means the deinitialisation line looked for below can only come from this
        // deletion.
        log_.clear();
        // The destructor's code lives in the library, so deletion has to come before dlclose.
        // TearDown also runs when SetUp failed, and deleting a null pointer does nothing.
        delete plugin_;
        EXPECT_TRUE(log_.contains("KV OMX Core OMX_Deinit OUT (referenceCount : 0)"))
            << log_.dump();
        EXPECT_FALSE(isLoaded(kCore));
        if (library_ != nullptr) dlclose(library_);
    }

    // Constructed with the fixture, before SetUp runs, so the plug-in's creation happens while the
    // capture exists.
    LogCapture log_;
    void *library_ = nullptr;
    android::OMXPluginBase *plugin_ = nullptr;
};

TEST_F(KvPluginTest, EnumeratesTheCoresTableInOrder) {
    EXPECT_TRUE(isLoaded(kCore));
    std::vector<std::string> names;
    OMX_ERRORTYPE result;
    char name[128];
    // Indexes rise from 0 until a call fails, and result keeps the code that ended the loop. With
    // the 31 entries of kTable, index 31 is the first to answer OMX_ErrorNoMore.
    for (OMX_U32 index = 0;
         (result = plugin_->enumerateComponents(name, sizeof name, index)) == OMX_ErrorNone;
         index++)
        names.push_back(name);
    EXPECT_EQ(result, OMX_ErrorNoMore);
    // Fatal on purpose: the loop below indexes kTable by the number of names received.
    ASSERT_EQ(names.size(), std::size(kTable));
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(names[i], kTable[i][0]);
    // The largest 32-bit index must be refused as well; a bounds test that added one to it would
    // wrap to 0.
    EXPECT_EQ(plugin_->enumerateComponents(name, sizeof name, 0xFFFFFFFFu), OMX_ErrorNoMore);
    EXPECT_EQ(plugin_->enumerateComponents(name, 0, 0), OMX_ErrorBadParameter);
    EXPECT_EQ(plugin_->enumerateComponents(nullptr, 128, 0), OMX_ErrorBadParameter);
}

TEST_F(KvPluginTest, EachComponentHasItsOneRole) {
    for (const auto &entry : kTable) {
        android::Vector<android::String8> roles;
        // The same vector type is made anew for each entry, so one role means exactly one was
        // added by this call.
        ASSERT_EQ(plugin_->getRolesOfComponent(entry[0], &roles), OMX_ErrorNone) << entry[0];
        ASSERT_EQ(roles.size(), 1u) << entry[0];
        EXPECT_STREQ(roles[0].string(), entry[1]);
    }
    android::Vector<android::String8> roles;
    // The stale entry proves that the list is emptied even when nothing is added. An unknown name
    // counts as success with no roles here, whereas making an instance of it gives
    // OMX_ErrorComponentNotFound.
    roles.add(android::String8("stale"));
    EXPECT_EQ(plugin_->getRolesOfComponent("OMX.KV.nothing", &roles), OMX_ErrorNone);
    EXPECT_TRUE(roles.isEmpty());
    // Added again because the previous call emptied the list; the null name must clear it too,
    // although it is refused.
    roles.add(android::String8("stale"));
    EXPECT_EQ(plugin_->getRolesOfComponent(nullptr, &roles), OMX_ErrorBadParameter);
    EXPECT_TRUE(roles.isEmpty());
    EXPECT_EQ(plugin_->getRolesOfComponent("OMX.KV.clock", nullptr), OMX_ErrorBadParameter);
}

TEST_F(KvPluginTest, InstancesLoadTheirLibraryOnceAndCloseItWithTheLast) {
    // Two variables give two distinct addresses, so each instance's state walk is checked against
    // its own application data.
    int firstData = 1, secondData = 2;
    OMX_COMPONENTTYPE *first = nullptr, *second = nullptr;
    ASSERT_EQ(plugin_->makeComponentInstance("OMX.KV.clock", tavi::test::media::eventCallbacks(),
                                             &firstData, &first),
              OMX_ErrorNone)
        << log_.dump();
    EXPECT_TRUE(isLoaded("libkvomx_clock.so"));
    ASSERT_EQ(plugin_->makeComponentInstance("OMX.KV.clock", tavi::test::media::eventCallbacks(),
                                             &secondData, &second),
              OMX_ErrorNone);
    EXPECT_FALSE(log_.contains("Not found"));
    tavi::test::media::expectStateWalk(first, &firstData);
    tavi::test::media::expectStateWalk(second, &secondData);

    // The component library stays loaded while the second instance lives and goes with the last
    // one, so the order of these checks matters.
    EXPECT_EQ(plugin_->destroyComponentInstance(first), OMX_ErrorNone);
    EXPECT_TRUE(isLoaded("libkvomx_clock.so"));
    EXPECT_EQ(plugin_->destroyComponentInstance(second), OMX_ErrorNone);
    EXPECT_FALSE(isLoaded("libkvomx_clock.so"));

    // Starts as a non-null leftover value, never dereferenced, so that the null check below shows
    // the failed call itself cleared the output.
    OMX_COMPONENTTYPE *none = first;
    EXPECT_EQ(plugin_->makeComponentInstance("OMX.KV.nothing", tavi::test::media::eventCallbacks(),
                                             nullptr, &none),
              OMX_ErrorComponentNotFound);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(plugin_->makeComponentInstance(nullptr, tavi::test::media::eventCallbacks(), nullptr,
                                             &none),
              OMX_ErrorBadParameter);
    EXPECT_EQ(plugin_->makeComponentInstance("OMX.KV.clock", tavi::test::media::eventCallbacks(),
                                             nullptr, nullptr),
              OMX_ErrorBadParameter);
    EXPECT_EQ(plugin_->destroyComponentInstance(nullptr), OMX_ErrorBadParameter);
}

TEST_F(KvPluginTest, ConstructionInitialisesTheCoreOnce) {
    // The plug-in from SetUp initialised it; a second plug-in shares the loaded core.
    log_.clear();
    // Opening the same path again yields the library already loaded and adds a reference, which
    // the dlclose at the end gives back without unloading it under plugin_.
    void *library = dlopen(KV_PLUGIN_PATH, RTLD_NOW);
    auto factory = reinterpret_cast<Factory>(dlsym(library, "_ZN7android15createOMXPluginEv"));
    std::unique_ptr<android::OMXPluginBase> second(factory());
    // The log was cleared after SetUp, so this one line belongs to the second plug-in, and it
    // raises the count from 1 to 2.
    EXPECT_EQ(log_.count("KV OMX Core OMX_Init IN"), 1u);
    EXPECT_TRUE(log_.contains("KV OMX Core OMX_Init OUT (referenceCount : 2)")) << log_.dump();
    // Drops the count to 1 only, so the core stays loaded for plugin_; TearDown later sees it
    // reach 0.
    second.reset();
    EXPECT_TRUE(log_.contains("KV OMX Core OMX_Deinit OUT (referenceCount : 1)")) << log_.dump();
    EXPECT_TRUE(isLoaded(kCore));
    dlclose(library);
}

}  // namespace
