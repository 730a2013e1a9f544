// Tests of the typed parameter values, parameter sets and built-in tables.
#include "qv_params.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/log_capture.h"

using qvutil::AEParams;
using qvutil::DefaultParam;
using qvutil::QvParams;

namespace {

int table_rows(const AEParams *t) {
    int n = 0;
    while (t[n].id != 1000) ++n;
    return n;
}

TEST(QvParams, KeepsBothNumbersWhateverTheType) {
    const QvParams i(90);
    EXPECT_EQ(i.Type(), QvParams::kInt);
    EXPECT_EQ(i.Int(), 90);
    EXPECT_FLOAT_EQ(i.Float(), 90.0f);

    const QvParams f(1.2f);
    EXPECT_EQ(f.Type(), QvParams::kFloat);
    EXPECT_EQ(f.Int(), 1);
    const QvParams neg(-2.7f);
    EXPECT_EQ(neg.Int(), -2);  // truncated toward zero

    const QvParams s("abc");
    EXPECT_EQ(s.Type(), QvParams::kString);
    EXPECT_EQ(s.Int(), 0);
    EXPECT_EQ(s.Float(), 0.0f);
    EXPECT_EQ(s.Str(), "abc");

    const QvParams d;
    EXPECT_EQ(d.Type(), QvParams::kInt);
    EXPECT_EQ(d.Int(), 0);
    EXPECT_EQ(d.Str(), "");
}

TEST(QvParams, SetClearsTheOtherFields) {
    QvParams v("text");
    v.Set(3.9f);
    EXPECT_EQ(v.Type(), QvParams::kFloat);
    EXPECT_EQ(v.Int(), 3);
    EXPECT_EQ(v.Str(), "");
    v.Set(7);
    EXPECT_EQ(v.Type(), QvParams::kInt);
    EXPECT_FLOAT_EQ(v.Float(), 7.0f);
    v.Clear();
    EXPECT_EQ(v.Type(), QvParams::kInt);
    EXPECT_EQ(v.Int(), 0);
    // Out-of-range and non-finite floats saturate instead of overflowing the int copy.
    v.Set(1e20f);
    EXPECT_EQ(v.Int(), 2147483647);
    v.Set(-1e20f);
    EXPECT_EQ(v.Int(), -2147483647 - 1);
    v.Set(std::nanf(""));
    EXPECT_EQ(v.Int(), 0);
}

TEST(Tables, HaveTheirRowCounts) {
    struct Case {
        const char *name;
        const AEParams *table;
        int rows;
    };
    const Case cases[] = {
        {"common", common_params1, 15},     {"gun", gun_params1, 11},
        {"zoom", zoom_params1, 15},         {"peq", peq_param, 21},
        {"left", left_steer_params1, 29},   {"centre", center_steer_params1, 29},
        {"right", right_steer_params1, 29}, {"stereo", stereo_params1, 5},
        {"reverse", reverse_mode, 1},       {"lowpass", lowpass_params, 2},
        {"highpass", highpass_params, 2},   {"alc", alc_param, 7},
    };
    for (const auto &c : cases) EXPECT_EQ(table_rows(c.table), c.rows) << c.name;
}

TEST(ParamSet, LaterRowsOverrideAndIdsMerge) {
    DefaultParam p(common_params1);
    p.put_params(zoom_params1);
    p.put_params(peq_param);
    EXPECT_TRUE(p.values.empty());  // listing rows does not fill values
    EXPECT_EQ(p.rows.size(), 51u);
    p.set_params("/nonexistent/config");
    EXPECT_EQ(p.values.size(), 15u + 15u + 21u);

    DefaultParam right(common_params1);
    right.put_params(right_steer_params1);
    right.set_params("");
    int gain_adjust = 0;
    right.Get(0, gain_adjust);
    EXPECT_EQ(gain_adjust, 2);  // the steering table's row comes after the common one

    float shift = 0;
    right.Get(90, shift);
    EXPECT_FLOAT_EQ(shift, 10.0f);
    float peq_gain = 0;
    right.Get(122, peq_gain);
    EXPECT_FLOAT_EQ(peq_gain, -10.0f);
}

TEST(ParamSet, ReadsAcrossTypesAndLeavesMissingIdsAlone) {
    DefaultParam p(zoom_params1);
    p.set_params("");
    float shift = 0;
    p.Get(49, shift);
    EXPECT_FLOAT_EQ(shift, 90.0f);
    DefaultParam s(left_steer_params1);
    s.set_params("");
    int supp = 0;
    s.Get(21, supp);
    EXPECT_EQ(supp, 1);

    int missing = 0;
    p.Get(47, missing);
    EXPECT_EQ(missing, 0);
    float untouched = 5.5f;
    p.Get(28, untouched);
    EXPECT_FLOAT_EQ(untouched, 5.5f);
}

TEST(ParamSet, PrintLogsEveryListedRowWithTheCurrentValue) {
    DefaultParam p(common_params1);
    p.put_params(right_steer_params1);
    p.set_params("");
    tavi::test::LogCapture cap;
    p.print();
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 15u + 29u) << cap.dump();
    for (const auto &l : lines) {
        EXPECT_EQ(l.tag, "libqv");
        EXPECT_EQ(l.prio, 2);
    }
    EXPECT_EQ(cap.count("common : gain_adjust = 2"), 2u) << cap.dump();
    EXPECT_TRUE(cap.contains("common : time_smooth = 0.800"));
    EXPECT_TRUE(cap.contains("steer : right_amp = 9.780"));
    EXPECT_TRUE(cap.contains("peqr : gain1 = -10.000"));

    // A row whose id has no value logs 0.
    DefaultParam listed_only(stereo_params1);
    cap.clear();
    listed_only.print();
    EXPECT_TRUE(cap.contains("stereo : left_amp = 0.000")) << cap.dump();

    cap.clear();
    p.print_params(alc_param);
    EXPECT_EQ(cap.lines().size(), 7u + 2u);
}

TEST(Tables, ReferenceTablesHoldUnitPhasePairs) {
    EXPECT_FLOAT_EQ(phase1[0], 1.0f);
    EXPECT_FLOAT_EQ(phase1[1], 1.0f);
    for (int k = 1; k < 256; ++k) {
        EXPECT_NEAR(phase1[2 * k] * phase1[2 * k] + phase1[2 * k + 1] * phase1[2 * k + 1], 1.0,
                    1e-5);
        EXPECT_NEAR(phase2[2 * k] * phase2[2 * k] + phase2[2 * k + 1] * phase2[2 * k + 1], 1.0,
                    1e-5);
    }
    for (int i = 0; i < 512; ++i) EXPECT_LT(std::fabs(coeff_l1[i]), 0.01f);
}

}  // namespace
