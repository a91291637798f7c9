// SPDX-License-Identifier: MIT
// Row unfiltering against a plain reference written from the filters'
// definitions: every filter type at every stride PNG has, random rows of
// odd lengths, into a separate row and in place, through the chosen code and
// through every vector version this CPU runs.
#include "png/png_unfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "png/png_unfilter_vector.h"

namespace tool_test {
namespace {

using Row = std::vector<std::uint8_t>;

// Takes the left (a), above (b) and above-left (c) bytes as ints because p can leave the byte
// range, running from -255 to 510. The order of the comparisons settles ties in favour of a, then
// b, then c, and that order is part of the filter. With a = b = 5 and c = 0, p is 10 and both pa
// and pb are 5, so a is taken; with a = 10, b = 20, c = 15, p is 15 and c wins with distance 0.
std::uint8_t paeth_reference(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The stride is in bytes, and `prior` must be at least as long as `in`. The left neighbour is read
// from `out`, not `in`, since filters predict from reconstructed bytes; the first `stride` bytes
// have no left neighbour and see 0 there. Type 0 matches no case, keeps the prediction 0 and so
// copies the row.
Row unfilter_reference(int filter, const Row& in, const Row& prior, unsigned stride) {
    Row out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int a = i >= stride ? out[i - stride] : 0;
        const int b = prior[i];
        const int c = i >= stride ? prior[i - stride] : 0;
        int predicted = 0;
        switch (filter) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            // The sum is taken in int: 255 and 255 average to 255, where a sum cut to eight bits
            // would give 127.
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth_reference(a, b, c); break;
        }
        // Reconstruction is modulo 256, so 200 plus a prediction of 100 gives 300 and is stored as
        // 44.
        out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
    return out;
}

// Rows of random bytes, and rows of the extremes, where the sums wrap and
// Paeth's distances tie most often.
Row random_row(std::mt19937& random, std::size_t size, bool extremes) {
    Row row(size);
    for (std::uint8_t& byte : row) {
        // One draw is spent per byte in either mode, so with the fixed seeds of the callers a
        // failing case comes back on the next run.
        const unsigned value = random();
        byte = static_cast<std::uint8_t>(extremes ? (value % 3 == 0 ? 0 : value % 3 == 1 ? 255 : 128) : value);
    }
    return row;
}

using UnfilterRow = bool (*)(std::uint8_t, const std::uint8_t*, std::uint8_t*, const std::uint8_t*, std::size_t,
                             unsigned);

// Checks `unfilter` on every filter, stride and length; a vector version may
// leave a case to the portable code (false), the chosen code may not.
void expect_definition(UnfilterRow unfilter, bool covers_all) {
    std::mt19937 random(24);
    for (const unsigned stride : {1u, 2u, 3u, 4u, 6u, 8u})
        for (const std::size_t pixels : {1, 2, 3, 17, 101, 1027})
            for (int filter = 0; filter <= 4; ++filter)
                for (const bool extremes : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "stride " << stride << ", " << pixels << " pixels, filter "
                                                    << filter << (extremes ? ", extremes" : ""));
                    // Rows run from 1 byte to 8216 (1027 pixels of 8 bytes). Counts such as 17
                    // leave a tail: at stride 4 they make 68 bytes, no multiple of 8 or 16.
                    const std::size_t size = pixels * stride;
                    const Row in = random_row(random, size, extremes);
                    const Row prior = random_row(random, size, extremes);
                    const Row expected = unfilter_reference(filter, in, prior, stride);
                    // The 0xee fill makes a refused call checkable: a version that returns false
                    // after writing part of the row leaves other bytes behind.
                    Row out(size, 0xee);
                    const auto type = static_cast<std::uint8_t>(filter);
                    const bool done = unfilter(type, in.data(), out.data(), prior.data(), size, stride);
                    if (covers_all) {
                        // A fatal assertion in this helper returns from it, so the remaining
                        // strides and lengths are not tried after the first refusal.
                        ASSERT_TRUE(done);
                    }
                    if (!done) {
                        EXPECT_EQ(out, Row(size, 0xee)) << "left alone";
                        continue;
                    }
                    EXPECT_EQ(out, expected);
                    // Here source and destination are the same buffer, so an implementation that
                    // reads an input byte after storing over it fails. Having taken the separate
                    // row, it must take this one too, hence the assertion on the result.
                    Row in_place = in;
                    ASSERT_TRUE(unfilter(type, in_place.data(), in_place.data(), prior.data(), size, stride));
                    EXPECT_EQ(in_place, expected) << "in place";
                }
}

TEST(PngUnfilter, MatchesTheFiltersDefinitionAtEveryStrideAndLength) {
    expect_definition(artifact_scan::png::unfilter_row, true);
}

TEST(PngUnfilter, EveryVectorVersionMatchesTheDefinitionWhereItTakesTheRow) {
    // Each version gets the same rows, as the helper seeds its own generator on every call. The
    // trace names the version that failed.
    for (const artifact_scan::png::UnfilterVersion& version : artifact_scan::png::runnable_unfilter_versions()) {
        SCOPED_TRACE(version.name);
        expect_definition(version.unfilter_row, false);
    }
}

using PaethRows = bool (*)(const std::uint8_t* const*, std::uint8_t* const*, const std::uint8_t*, std::size_t,
                          unsigned);

// Paeth on a group of rows at once, each row against the one above it as
// reconstructed, the first against `prior`; into separate rows and in place.
// Strides it does not take must be refused with nothing written.
void expect_paeth_rows(PaethRows unfilter_rows) {
    namespace png = artifact_scan::png;
    // A compile-time constant, because it sizes the pointer arrays below.
    constexpr std::size_t rows = png::paeth_row_group;
    std::mt19937 random(77);
    for (const unsigned stride : {1u, 2u, 3u, 4u, 6u, 8u})
        for (const std::size_t pixels : {1, 2, 3, 4, 5, 17, 101, 1027})
            for (const bool extremes : {false, true}) {
                SCOPED_TRACE(testing::Message() << "stride " << stride << ", " << pixels << " pixels"
                                                << (extremes ? ", extremes" : ""));
                const std::size_t size = pixels * stride;
                const Row prior = random_row(random, size, extremes);
                // Only `out` gets the constructor arguments; `in` and `expected` start empty and
                // grow in the loop.
                std::vector<Row> in, expected, out(rows, Row(size, 0xee));
                const std::uint8_t* above = prior.data();
                for (std::size_t k = 0; k < rows; ++k) {
                    in.push_back(random_row(random, size, extremes));
                    // Row k is predicted from expected[k - 1], the reconstructed row, not from the
                    // filtered in[k - 1]. A group routine therefore has to carry its own output
                    // down from row to row.
                    expected.push_back(unfilter_reference(4, in[k], k == 0 ? prior : expected[k - 1], stride));
                }
                const std::uint8_t* in_rows[rows];
                std::uint8_t* out_rows[rows];
                for (std::size_t k = 0; k < rows; ++k) {
                    in_rows[k] = in[k].data();
                    out_rows[k] = out[k].data();
                }
                if (!unfilter_rows(in_rows, out_rows, above, size, stride)) {
                    // A version may refuse other strides, but one that offers this function must
                    // accept 3 and 4, at every length tried.
                    EXPECT_TRUE(stride != 3 && stride != 4) << "strides 3 and 4 are taken";
                    EXPECT_EQ(out, std::vector<Row>(rows, Row(size, 0xee))) << "left alone";
                    continue;
                }
                EXPECT_EQ(out, expected);
                std::vector<Row> in_place = in;
                // The output pointers are turned to the copies and then passed as both lists, so
                // each row is overwritten where it lies while the row below still needs its
                // result.
                for (std::size_t k = 0; k < rows; ++k) out_rows[k] = in_place[k].data();
                ASSERT_TRUE(unfilter_rows(out_rows, out_rows, above, size, stride));
                EXPECT_EQ(in_place, expected) << "in place";
            }
}

TEST(PngUnfilter, PaethOnSeveralRowsAtOnceMatchesTheDefinition) {
    namespace png = artifact_scan::png;
    // Set when some version or the chosen code takes groups of rows; it decides at the end whether
    // the test counts as skipped.
    bool any = false;
    for (const png::UnfilterVersion& version : png::runnable_unfilter_versions()) {
        // A null pointer marks a version without a routine for groups.
        if (version.unfilter_paeth_rows == nullptr) continue;
        SCOPED_TRACE(version.name);
        any = true;
        expect_paeth_rows(version.unfilter_paeth_rows);
    }
    // The chosen code says which strides it takes, and takes those.
    for (const unsigned stride : {1u, 2u, 3u, 4u, 6u, 8u}) {
        SCOPED_TRACE(stride);
        const Row in(8 * stride, 1), prior(8 * stride, 2);
        Row out(8 * stride, 0);
        // The four entries in these lists are written out by hand and have to follow
        // paeth_row_group: a smaller group would not compile, a larger one would leave null row
        // pointers. One input row can serve all four, but each output needs its own buffer.
        const std::uint8_t* in_rows[png::paeth_row_group] = {in.data(), in.data(), in.data(), in.data()};
        Row outs[png::paeth_row_group] = {out, out, out, out};
        std::uint8_t* out_rows[png::paeth_row_group] = {outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data()};
        // Only the answer is compared with paeth_rows_vector_covers, in both directions; the bytes
        // are checked above, version by version.
        EXPECT_EQ(png::unfilter_paeth_rows_vector(in_rows, out_rows, prior.data(), in.size(), stride),
                  png::paeth_rows_vector_covers(stride));
        any = any || png::paeth_rows_vector_covers(stride);
    }
    if (!any) GTEST_SKIP() << "no vector version here takes several rows";
}

TEST(PngUnfilter, RefusesFilterTypesAndStridesPngHasNot) {
    const Row in(40, 1), prior(40, 2);
    Row out(40, 0);
    // Type 5 is the first past the five defined ones; the stride of 4 is valid, so the type alone
    // is the reason to refuse.
    EXPECT_FALSE(artifact_scan::png::unfilter_row(5, in.data(), out.data(), prior.data(), in.size(), 4));
    // 35 bytes are whole pixels at both strides (7 of 5, 5 of 7), so the length gives no other
    // ground for refusal.
    for (const unsigned stride : {5u, 7u})
        EXPECT_FALSE(artifact_scan::png::unfilter_row(4, in.data(), out.data(), prior.data(), 35, stride)) << stride;
}

}  // namespace
}  // namespace tool_test
