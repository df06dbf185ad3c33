/*
 * Compares a pipeline filter's caps with caps written as text. Structure count, features and every
 * field other than the frame rate must match exactly. The frame rate is tested by intersecting it
 * with four probe fractions placed around the expected whole rate. The result is a gtest
 * AssertionResult whose message quotes both caps and the first reason for failure only.
 */
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

// Whether `actual` (a pipeline filter's caps) asks for what `expectedText` states with a frame
// rate "framerate=N/1": every other field and feature as stated, and a frame-rate field that
// takes every rate whose whole part is N (N/1 and N + 999/1000) and no other (N + 1/1, and
// N - 1/1000 when N > 0). Caps stated without a frame rate are compared as they are.
inline ::testing::AssertionResult CapsAskFor(const GstCaps* actual,
                                             const std::string& expectedText) {
    // gst_caps_from_string returns null on text it cannot parse. That case is reported as a
    // structure-count mismatch below.
    GstCaps* expected = gst_caps_from_string(expectedText.c_str());
    gchar* actualText = gst_caps_to_string(actual);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // Only the first failure is recorded; later calls leave the message unchanged.
    auto fail = [&](const std::string& why) {
        if (result) {
            result = ::testing::AssertionFailure()
                     << actualText << " does not ask for " << expectedText << ": " << why;
        }
    };
    if (expected == nullptr || gst_caps_get_size(actual) != gst_caps_get_size(expected)) {
        fail("not the same number of structures");
    }
    // Testing `result` in the condition ends the loop at the first failure. It also keeps the loop
    // from indexing `expected` when it is null or has fewer structures.
    for (guint i = 0; result && i < gst_caps_get_size(actual); ++i) {
        if (!gst_caps_features_is_equal(gst_caps_get_features(actual, i),
                                        gst_caps_get_features(expected, i))) {
            fail("other caps features");
        }
        const GstStructure* want = gst_caps_get_structure(expected, i);
        const GstStructure* have = gst_caps_get_structure(actual, i);
        int whole = 0;
        int one = 0;
        // Only the numerator N is used in the probes. The expected text is taken to state N/1.
        const bool rated = gst_structure_get_fraction(want, "framerate", &whole, &one);
        // Copies are made so the frame rate can be removed for the exact comparison without
        // changing either caps.
        GstStructure* wantRest = gst_structure_copy(want);
        GstStructure* haveRest = gst_structure_copy(have);
        gst_structure_remove_field(wantRest, "framerate");
        gst_structure_remove_field(haveRest, "framerate");
        if (!gst_structure_is_equal(wantRest, haveRest)) {
            fail("other fields");
        }
        gst_structure_free(wantRest);
        gst_structure_free(haveRest);
        const GValue* rate = gst_structure_get_value(have, "framerate");
        // Rates missing on both sides count as a match. A rate on one side only is a failure.
        if (!rated || rate == nullptr) {
            if (rated || rate != nullptr) {
                fail("frame rate present on one side only");
            }
            continue;
        }
        struct Probe {
            int numerator;
            int denominator;
            bool taken;
        };
        // For N = 30, the rate must take 30/1 and 30999/1000 (30.999) and must refuse 31/1 and
        // 29999/1000 (29.999).
        const Probe probes[] = {{whole, 1, true},
                                {whole * 1000 + 999, 1000, true},
                                {whole + 1, 1, false},
                                {whole * 1000 - 1, 1000, false}};
        for (const Probe& probe : probes) {
            // For N = 0 the last probe is -1/1000. It is skipped, so no lower bound is checked at
            // zero.
            if (probe.numerator < 0) {
                continue;
            }
            GValue value = G_VALUE_INIT;
            g_value_init(&value, GST_TYPE_FRACTION);
            gst_value_set_fraction(&value, probe.numerator, probe.denominator);
            GValue common = G_VALUE_INIT;
            // gst_value_intersect fills `common` only when it succeeds, so `common` is unset only
            // then.
            const bool taken = gst_value_intersect(&common, rate, &value);
            if (taken) {
                g_value_unset(&common);
            }
            g_value_unset(&value);
            if (taken != probe.taken) {
                fail(std::to_string(probe.numerator) + "/" + std::to_string(probe.denominator) +
                     (probe.taken ? " not taken" : " taken"));
            }
        }
    }
    g_free(actualText);
    if (expected != nullptr) {
        gst_caps_unref(expected);
    }
    return result;
}
