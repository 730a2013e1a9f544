// Tests of the typed parameter values, parameter sets and built-in tables.
#include "audio/soundfocus/qv_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

using qvutil::AEParams;
using qvutil::DefaultParam;
using qvutil::QvParams;

namespace {

// Counts the rows ahead of the terminator, whose id is 1000. The terminator itself is not counted,
// so the result is also its index. Nothing else bounds the loop: a table without that row would be
// read past its end.
int tableRows(const AEParams *t) {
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

    // A string is not parsed for a number: both numeric reads give 0 and the text stays available
    // through Str().
    const QvParams s("abc");
    EXPECT_EQ(s.Type(), QvParams::kString);
    EXPECT_EQ(s.Int(), 0);
    EXPECT_EQ(s.Float(), 0.0f);
    EXPECT_EQ(s.Str(), "abc");

    // A default-constructed value cannot be told apart from an int 0, because there is no separate
    // empty type.
    const QvParams d;
    EXPECT_EQ(d.Type(), QvParams::kInt);
    EXPECT_EQ(d.Int(), 0);
    EXPECT_EQ(d.Str(), "");
}

// One object is reused for a string, a float and then an int, so anything left behind by the
// previous Set would show up in the checks that follow.
TEST(QvParams, SetClearsTheOtherFields) {
    QvParams v("text");
    v.Set(3.9f);
    EXPECT_EQ(v.Type(), QvParams::kFloat);
    EXPECT_EQ(v.Int(), 3);
    // The old text must be gone after a numeric Set, or a reader using Str() would see "text"
    // beside the number 3.9.
    EXPECT_EQ(v.Str(), "");
    v.Set(7);
    EXPECT_EQ(v.Type(), QvParams::kInt);
    EXPECT_FLOAT_EQ(v.Float(), 7.0f);
    // Clear puts the value back to the default-constructed state. The type was kInt already after
    // Set(7), so the visible change here is 7 becoming 0.
    v.Clear();
    EXPECT_EQ(v.Type(), QvParams::kInt);
    EXPECT_EQ(v.Int(), 0);
    // Out-of-range and non-finite floats saturate instead of overflowing the int copy.
    v.Set(1e20f);
    EXPECT_EQ(v.Int(), 2147483647);
    v.Set(-1e20f);
    // The lowest int is spelled as a subtraction because 2147483648 does not fit a 32-bit int, so
    // its negated literal would have a wider type.
    EXPECT_EQ(v.Int(), -2147483647 - 1);
    // NaN compares false with both limits, so it needs a result of its own, which is 0 and not one
    // of the saturated ends.
    v.Set(std::nanf(""));
    EXPECT_EQ(v.Int(), 0);
}

TEST(Tables, HaveTheirRowCounts) {
    struct Case {
        const char *name;
        const AEParams *table;
        int rows;
    };
    // The counts follow from how the tables are built: peq has one enable row plus 5 bands of 4
    // rows, making 21, and a steering table has 8 rows of its own plus those 21, making 29. Adding
    // a row to a table means changing its count here and its expected rows in
    // HoldTheirDefaultsRowByRow.
    const Case cases[] = {
        {"common", common_params1, 15},     {"gun", gun_params1, 11},
        {"zoom", zoom_params1, 15},         {"peq", peq_param, 21},
        {"left", left_steer_params1, 29},   {"centre", center_steer_params1, 29},
        {"right", right_steer_params1, 29}, {"stereo", stereo_params1, 5},
        {"reverse", reverse_mode, 1},       {"lowpass", lowpass_params, 2},
        {"highpass", highpass_params, 2},   {"alc", alc_param, 7},
    };
    for (const auto &c : cases) EXPECT_EQ(tableRows(c.table), c.rows) << c.name;
}

TEST(ParamSet, LaterRowsOverrideAndIdsMerge) {
    DefaultParam p(common_params1);
    p.put_params(zoom_params1);
    p.put_params(peq_param);
    EXPECT_TRUE(p.values.empty());  // listing rows does not fill values
    EXPECT_EQ(p.rows.size(), 51u);
    // A path that cannot be opened still leaves the table defaults in values. The size of 51
    // equals the row count, which also proves that these three tables share no id; a shared id
    // would merge two rows into one value.
    p.set_params("/nonexistent/config");
    EXPECT_EQ(p.values.size(), 15u + 15u + 21u);

    // Here two tables do share an id: gain_adjust is id 0 in both, with 1 in the common table and
    // 2 in the right steering table. The left and centre tables also hold 1, so they could not
    // show which row wins.
    DefaultParam right(common_params1);
    right.put_params(right_steer_params1);
    right.set_params("");
    int gain_adjust = 0;
    right.Get(0, gain_adjust);
    EXPECT_EQ(gain_adjust, 2);  // the steering table's row comes after the common one

    float shift = 0;
    right.Get(90, shift);
    EXPECT_FLOAT_EQ(shift, 10.0f);
    // Id 122 is the gain of equaliser band 1. It comes from the 21 equaliser rows that are part of
    // the steering table, so no separate peq_param is put into this set.
    float peq_gain = 0;
    right.Get(122, peq_gain);
    EXPECT_FLOAT_EQ(peq_gain, -10.0f);
}

TEST(ParamSet, ReadsAcrossTypesAndLeavesMissingIdsAlone) {
    DefaultParam p(zoom_params1);
    p.set_params("");
    // Id 49 is stored as the int 90, and the type of the output variable selects the conversion to
    // float.
    float shift = 0;
    p.Get(49, shift);
    EXPECT_FLOAT_EQ(shift, 90.0f);
    DefaultParam s(left_steer_params1);
    s.set_params("");
    // The opposite direction: id 21 holds the float 1.2, which is truncated to 1 when read into an
    // int.
    int supp = 0;
    s.Get(21, supp);
    EXPECT_EQ(supp, 1);

    int missing = 0;
    p.Get(47, missing);
    EXPECT_EQ(missing, 0);
    // The zoom table has no id 28. Starting from 5.5 makes a stray write of 0 visible, so callers
    // can preset a fallback before calling Get.
    float untouched = 5.5f;
    p.Get(28, untouched);
    EXPECT_FLOAT_EQ(untouched, 5.5f);
}

TEST(ParamSet, PrintLogsEveryListedRowWithTheCurrentValue) {
    DefaultParam p(common_params1);
    p.put_params(right_steer_params1);
    p.set_params("");
    // The capture is created after set_params so that the line count below concerns print alone.
    tavi::test::LogCapture cap;
    p.print();
    const auto lines = cap.lines();
    // Printing goes by row, not by id: the two tables list 44 rows but hold 43 distinct ids, since
    // both contain gain_adjust.
    ASSERT_EQ(lines.size(), 15u + 29u) << cap.dump();
    for (const auto &l : lines) {
        EXPECT_EQ(l.tag, "libqv");
        EXPECT_EQ(l.prio, 2);
    }
    // Both gain_adjust rows show 2, although the common row's own default is 1, because print
    // looks the value up by id. This text also fixes the format, with ints printed plainly and
    // floats to three decimals.
    EXPECT_EQ(cap.count("common : gain_adjust = 2"), 2u) << cap.dump();
    EXPECT_TRUE(cap.contains("common : time_smooth = 0.800"));
    EXPECT_TRUE(cap.contains("steer : right_amp = 9.780"));
    EXPECT_TRUE(cap.contains("peqr : gain1 = -10.000"));

    // A row whose id has no value logs 0.
    DefaultParam listed_only(stereo_params1);
    // Earlier lines are dropped first so that the match must come from this print. The row's
    // default is 1, so 0.000 shows that print does not fall back to the table when set_params has
    // not run.
    cap.clear();
    listed_only.print();
    EXPECT_TRUE(cap.contains("stereo : left_amp = 0.000")) << cap.dump();

    cap.clear();
    // The alc rows were never put into p, so print_params works from the table it is handed. It
    // logs one line for each of the 7 rows and 2 more.
    p.print_params(alc_param);
    EXPECT_EQ(cap.lines().size(), 7u + 2u);
}

// One expected table row: section, name, id, type (0 int, 1 float) and default.
struct Row {
    std::string section, name;
    // The type number is compared directly with QvParams::Type(), so 0 and 1 must stay equal to
    // kInt and kFloat.
    int id, type;
    // A double holds int and float defaults alike; the comparison converts it to the type of the
    // row.
    double value;
};

// The 21 equaliser rows: enable, then fc, gain, q, type of bands 1 to 5; only band 1 has values.
std::vector<Row> peqRows(const std::string &section, double gain1) {
    std::vector<Row> rows = {{section, "enable", 120, 0, 0}};
    for (int n = 1; n <= 5; ++n) {
        const std::string d = std::to_string(n);
        // Ids run in steps of four per band, right after enable at 120: band 1 takes 121 to 124
        // and band 5 takes 137 to 140.
        const int base = 121 + 4 * (n - 1);
        rows.push_back({section, "fc" + d, base, 1, n == 1 ? 5500.0 : 0.0});
        rows.push_back({section, "gain" + d, base + 1, 1, n == 1 ? gain1 : 0});
        rows.push_back({section, "q" + d, base + 2, 1, n == 1 ? 0.5 : 0});
        rows.push_back({section, "type" + d, base + 3, 0, 0});
    }
    return rows;
}

// Builds the 29 rows expected of one steering table. The parameters are what differs between the
// sides; the remaining values are common to all three. Row order matters because the comparison
// goes by index.
std::vector<Row> steerRows(const std::string &side, int gain_adjust, double shift, double amp,
                           const std::string &peq_section, double gain1) {
    // The explicit double(gain_adjust) is required, since brace initialisation rejects a narrowing
    // conversion from an int variable, while constant literals such as 30 are accepted.
    std::vector<Row> rows = {
        {"common", "gain_adjust", 0, 0, double(gain_adjust)},
        {"steer", side + "_shift", 90, 1, shift},
        {"steer", side + "_amp", 20, 1, amp},
        {"steer", side + "_supp", 21, 1, 1.2},
        {"steer", "smooth", 22, 0, 30},
        {"gun", "smooth_high", 23, 0, 60},
        {"gun", "oversub_high", 24, 1, 1},
        {"common", "de_empf", 3, 1, 0.999},
    };
    for (const Row &r : peqRows(peq_section, gain1)) rows.push_back(r);
    return rows;
}

TEST(Tables, HoldTheirDefaultsRowByRow) {
    struct Case {
        const char *name;
        const AEParams *table;
        std::vector<Row> rows;
    };
    // Rows stand in table order, which is not id order: supp_min (43) comes before supp_max (42),
    // for example.
    const Case cases[] = {
        {"common_params1",
         common_params1,
         {{"common", "reverse", 2, 0, 0},
          {"common", "gain_adjust", 0, 0, 1},
          {"common", "phase_mode", 1, 0, 0},
          {"common", "time_smooth", 4, 1, 0.8},
          {"common", "time_smooth_high", 5, 1, 0.8},
          {"common", "frm_len", 6, 0, 256},
          {"common", "deci_len", 7, 0, 32},
          {"common", "freq_smooth_low", 8, 1, 0},
          {"common", "freq_smooth_high", 9, 1, 20},
          {"common", "min_gain_low", 10, 1, 0},
          {"common", "min_gain_high", 11, 1, 0},
          {"common", "use_limiter", 12, 0, 0},
          {"common", "limiter_value", 13, 1, 0},
          {"common", "common_amp", 14, 1, 0},
          {"common", "softclip", 15, 0, 1}}},
        {"gun_params1",
         gun_params1,
         {{"zoomg", "amp_min", 40, 1, 1},
          {"zoomg", "amp_max", 41, 1, 20},
          {"zoomg", "supp_min", 43, 1, 0},
          {"zoomg", "supp_max", 42, 1, 1.8},
          {"zoomg", "smooth", 44, 0, 30},
          {"zoomg", "smooth_high", 45, 0, 60},
          {"zoomg", "oversub_high", 46, 1, 5},
          {"zoomg", "bin_high", 25, 0, 48000},
          {"zoomg", "high_supp", 26, 1, 0},
          {"zoomg", "post_amp", 27, 1, 0},
          {"common", "de_empf", 3, 1, 0.99}}},
        {"zoom_params1",
         zoom_params1,
         {{"zoom", "zoom_shift", 90, 0, 0},
          {"zoom", "amp_min", 40, 1, 2.5},
          {"zoom", "amp_mid", 50, 1, 5},
          {"zoom", "amp_max", 41, 1, 9.42},
          {"zoom", "supp_min", 43, 1, 0.4},
          {"zoom", "supp_max", 42, 1, 1.2},
          {"zoom", "supp_gradient", 48, 1, 0.05},
          {"zoom", "supp_shift", 49, 0, 90},
          {"zoom", "smooth", 44, 0, 30},
          {"zoom", "smooth_high", 45, 0, 60},
          {"zoom", "oversub_high", 46, 1, 1},
          {"zoom", "bin_high", 25, 0, 48000},
          {"zoom", "high_supp", 26, 1, 0},
          {"zoom", "post_amp", 27, 1, 0},
          {"common", "de_empf", 3, 1, 0.99}}},
        {"peq_param", peq_param, peqRows("peq", -8)},
        {"left_steer_params1", left_steer_params1, steerRows("left", 1, -10, 14, "peql", -12)},
        {"center_steer_params1", center_steer_params1,
         steerRows("center", 1, 0, 9.42, "peqc", -12)},
        {"right_steer_params1", right_steer_params1, steerRows("right", 2, 10, 9.78, "peqr", -10)},
        {"stereo_params1",
         stereo_params1,
         {{"common", "gain_adjust", 0, 0, 1},
          {"stereo", "left_amp", 80, 1, 1},
          {"stereo", "left_supp", 81, 1, 0},
          {"stereo", "right_amp", 82, 1, 1},
          {"stereo", "right_supp", 83, 1, 0}}},
        {"reverse_mode", reverse_mode, {{"common", "reverse", 2, 0, 0}}},
        {"lowpass_params",
         lowpass_params,
         {{"postfilter", "highcut", 102, 0, 0}, {"postfilter", "highcut_freq", 103, 0, 300}}},
        {"highpass_params",
         highpass_params,
         {{"postfilter", "lowcut", 100, 0, 0}, {"postfilter", "lowcut_freq", 101, 0, 4000}}},
        {"alc_param",
         alc_param,
         {{"alc", "enable", 110, 0, 0},
          {"alc", "taget_gain", 111, 0, -21},
          {"alc", "volume", 112, 0, 6},
          {"alc", "noise_th", 113, 0, -66},
          {"alc", "decay_ms", 114, 0, 153},
          {"alc", "hold_ms", 115, 0, 21},
          {"alc", "atk_ms", 116, 0, 24}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This has to stop the test on a mismatch, because the loop below indexes the table by the
        // expected size and could otherwise run past the terminator.
        ASSERT_EQ(tableRows(c.table), static_cast<int>(c.rows.size()));
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            const AEParams &got = c.table[i];
            const Row &want = c.rows[i];
            EXPECT_EQ(got.section, want.section);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.value.Type(), want.type);
            if (want.type == 1) {
                // The expected value is narrowed to float before the exact comparison, since 0.8
                // as a double differs from 0.8 as a float.
                EXPECT_EQ(got.value.Float(), static_cast<float>(want.value));
            } else {
                EXPECT_EQ(got.value.Int(), static_cast<int>(want.value));
            }
        }
        // Every table ends with the row ("none", "none", 1000).
        const AEParams &end = c.table[c.rows.size()];
        EXPECT_EQ(end.section, "none");
        EXPECT_EQ(end.name, "none");
        EXPECT_EQ(end.id, 1000);
    }
}

TEST(Tables, ReferenceTablesHoldUnitPhasePairs) {
    EXPECT_FLOAT_EQ(phase1[0], 1.0f);
    EXPECT_FLOAT_EQ(phase1[1], 1.0f);
    // Starts at 1 because the first pair of phase1 is (1, 1), whose squares sum to 2. The last
    // pair, k = 255, sits at indices 510 and 511.
    for (int k = 1; k < 256; ++k) {
        EXPECT_NEAR(phase1[2 * k] * phase1[2 * k] + phase1[2 * k + 1] * phase1[2 * k + 1], 1.0,
                    1e-5);
        EXPECT_NEAR(phase2[2 * k] * phase2[2 * k] + phase2[2 * k + 1] * phase2[2 * k + 1], 1.0,
                    1e-5);
    }
    for (int i = 0; i < 512; ++i) EXPECT_LT(std::fabs(coeff_l1[i]), 0.01f);
}

}  // namespace
