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

std::uint8_t paeth_reference(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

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
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth_reference(a, b, c); break;
        }
        out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
    return out;
}

// Rows of random bytes, and rows of the extremes, where the sums wrap and
// Paeth's distances tie most often.
Row random_row(std::mt19937& random, std::size_t size, bool extremes) {
    Row row(size);
    for (std::uint8_t& byte : row) {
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
                    const std::size_t size = pixels * stride;
                    const Row in = random_row(random, size, extremes);
                    const Row prior = random_row(random, size, extremes);
                    const Row expected = unfilter_reference(filter, in, prior, stride);
                    Row out(size, 0xee);
                    const auto type = static_cast<std::uint8_t>(filter);
                    const bool done = unfilter(type, in.data(), out.data(), prior.data(), size, stride);
                    if (covers_all) {
                        ASSERT_TRUE(done);
                    }
                    if (!done) {
                        EXPECT_EQ(out, Row(size, 0xee)) << "left alone";
                        continue;
                    }
                    EXPECT_EQ(out, expected);
                    Row in_place = in;
                    ASSERT_TRUE(unfilter(type, in_place.data(), in_place.data(), prior.data(), size, stride));
                    EXPECT_EQ(in_place, expected) << "in place";
                }
}

TEST(PngUnfilter, MatchesTheFiltersDefinitionAtEveryStrideAndLength) {
    expect_definition(artifact_scan::png::unfilter_row, true);
}

TEST(PngUnfilter, EveryVectorVersionMatchesTheDefinitionWhereItTakesTheRow) {
    for (const artifact_scan::png::UnfilterVersion& version : artifact_scan::png::runnable_unfilter_versions()) {
        SCOPED_TRACE(version.name);
        expect_definition(version.unfilter_row, false);
    }
}

TEST(PngUnfilter, RefusesFilterTypesAndStridesPngHasNot) {
    const Row in(40, 1), prior(40, 2);
    Row out(40, 0);
    EXPECT_FALSE(artifact_scan::png::unfilter_row(5, in.data(), out.data(), prior.data(), in.size(), 4));
    for (const unsigned stride : {5u, 7u})
        EXPECT_FALSE(artifact_scan::png::unfilter_row(4, in.data(), out.data(), prior.data(), 35, stride)) << stride;
}

}  // namespace
}  // namespace tool_test
