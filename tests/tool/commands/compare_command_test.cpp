// SPDX-License-Identifier: MIT
// artifact-scan compare, end to end: PNG pairs written here, compared by the
// built tool through the plug-in, with exact counts and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "png/png_reader.h"
#include "png/png_writer.h"
#include "png_fixture.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// Pictures start out filled with this colour and take the other one only at listed indices, so the
// count and position a test expects follow from its index list.
constexpr kiv::vec4u8 base{20, 40, 60, 255};
// Alpha equals that of the base colour, so the two differ in red, green and blue only.
constexpr kiv::vec4u8 changed{250, 10, 10, 255};

// Indices run row by row: index = y * width + x. Each must be below count, since the subscript is
// unchecked; a repeated index still changes one pixel.
std::vector<kiv::vec4u8> pixels_with(std::size_t count, std::initializer_list<std::size_t> changed_indices) {
    std::vector<kiv::vec4u8> pixels(count, base);
    for (const std::size_t index : changed_indices) pixels[index] = changed;
    return pixels;
}

class Compare : public testing::Test {
protected:
    // The folder carries the running test's name, which keeps the tests' files apart. Names are
    // joined straight onto the path, so it has to end in a separator.
    void SetUp() override { folder_ = scratch_folder(testing::UnitTest::GetInstance()->current_test_info()->name()); }

    // Loops reuse names such as frame.png, so a case's run must finish before the next case writes
    // its pictures.
    std::string file(const std::string& name, const Bytes& bytes) {
        write_file(folder_ + name, bytes);
        return folder_ + name;
    }
    std::string rgba_file(const std::string& name, unsigned width, unsigned height,
                          std::initializer_list<std::size_t> changed_indices = {}) {
        // Widening before the multiplication makes the product a size_t instead of an unsigned
        // that could wrap.
        return file(name, rgba_png(width, height, pixels_with(std::size_t{width} * height, changed_indices)));
    }

    std::string folder_;
};

TEST_F(Compare, CountsAndLocatesDifferencesLikeTheScanner) {
    // Each list holds indices into its own picture, at that picture's width. An initializer_list
    // only refers to its array, which lives as long as cases does, so no Case may be kept beyond
    // it.
    struct Case {
        const char* name;
        unsigned reference_width, reference_height;
        std::initializer_list<std::size_t> reference_changes;
        unsigned frame_width, frame_height;
        std::initializer_list<std::size_t> frame_changes;
        bool fast;
        int count;
        int x, y;  // -1 when none
        bool warns;
    };
    // Index 13 at width 10 is (3, 1). The fast scan drops 7 from {40, 7, 90}, which leaves two,
    // the first at (0, 4). Pictures of unequal size are matched by index, not by coordinates:
    // frame index 9 lies past the 8 pixels of a 4 × 2 reference and is not counted, while index 5
    // of a 4 × 2 frame is reported as (5, 0) in the rows of an 8-wide reference.
    const Case cases[] = {
        {"identical", 10, 6, {}, 10, 6, {}, false, 0, -1, -1, false},
        {"one pixel apart", 10, 6, {}, 10, 6, {13}, false, 1, 3, 1, false},
        {"several apart, first is the lowest index", 10, 10, {}, 10, 10, {40, 7, 90}, false, 3, 7, 0, false},
        {"fast scan skips an odd index", 10, 6, {}, 10, 6, {13}, true, 0, -1, -1, false},
        {"fast scan counts the even ones", 10, 10, {}, 10, 10, {40, 7, 90}, true, 2, 0, 4, false},
        {"difference in the reference", 10, 6, {59}, 10, 6, {}, false, 1, 9, 5, false},
        {"larger frame: only the reference's pixels count", 4, 2, {}, 4, 4, {9}, false, 0, -1, -1, true},
        {"larger frame, difference inside", 4, 2, {}, 4, 4, {5}, false, 1, 1, 1, true},
        {"larger reference: positions in its rows", 8, 4, {}, 4, 2, {5}, false, 1, 5, 0, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string reference = rgba_file("reference.png", test.reference_width, test.reference_height,
                                                test.reference_changes);
        const std::string frame = rgba_file("frame.png", test.frame_width, test.frame_height, test.frame_changes);
        std::vector<std::string> arguments{"compare", reference, frame, "--json"};
        if (test.fast) arguments.push_back("--fast");
        const ToolRun run = run_tool(arguments);
        // The status follows the count alone: a size mismatch without a differing pixel still ends
        // in 0.
        EXPECT_EQ(run.status, test.count > 0 ? 1 : 0) << run.out << run.err;
        // Standard output must hold nothing but the JSON, or parse throws and the test fails; the
        // size warning is looked for in standard error.
        const json result = json::parse(run.out);
        EXPECT_EQ(result["differing_pixels"], test.count);
        if (test.x < 0) {
            EXPECT_TRUE(result["first_difference"].is_null()) << result;
        } else {
            // The extra parentheses keep the preprocessor from splitting the macro argument at the
            // commas inside the braces.
            EXPECT_EQ(result["first_difference"], (json{{"x", test.x}, {"y", test.y}}));
        }
        // Both checks compare with the flag, so a warning on pictures of equal size fails as
        // surely as a missing one.
        EXPECT_EQ(result["size_mismatch"], test.warns);
        EXPECT_EQ(run.err.find("differ in size") != std::string::npos, test.warns) << run.err;
    }
}

TEST_F(Compare, PrintsCountAndPositionAsText) {
    // At width 10, index 13 is (3, 1) and 20 is (0, 2); the lower index is the one to be printed.
    const ToolRun run = run_tool({"compare", rgba_file("a.png", 10, 6), rgba_file("b.png", 10, 6, {13, 20})});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"differing pixels: 2 of 60 compared (full scan)", "first difference: (3, 1)"}));
}

// The same picture in every colour type and bit depth a PNG can have: all
// must load as the same RGBA8 pixels, so compare finds no difference.
TEST_F(Compare, ColourTypesAndBitDepthsLoadAsTheSamePixels) {
    // A 4 × 2 grey ramp; in RGBA its pixels are (v, v, v, 255).
    const std::uint8_t grey[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    std::vector<kiv::vec4u8> rgba;
    for (const std::uint8_t value : grey) rgba.push_back({value, value, value, 255});
    const std::string reference = file("reference.png", rgba_png(4, 2, rgba));

    // Appends the eight samples in row order. This suits only depths of 8 and 16, where each pixel
    // fills whole bytes; the 4-bit and 1-bit rows are packed by hand below.
    auto layout = [&](int colour_type, int bit_depth, auto sample) {
        PngLayout png{4, 2, colour_type, bit_depth, {}, {}, false};
        for (int index = 0; index < 8; ++index) sample(png.rows, grey[index], index);
        return png;
    };
    // Repeating the byte makes the 16-bit value reduce to exactly v: 36 becomes 0x2424 = 9252, and
    // both 9252 / 257 and its high byte give 36.
    auto put16 = [](Bytes& rows, std::uint8_t value) { rows.insert(rows.end(), {value, value}); };  // v × 257
    struct Case {
        const char* name;
        PngLayout png;
    };
    std::vector<Case> cases = {
        {"grey 8", layout(0, 8, [](Bytes& rows, std::uint8_t v, int) { rows.push_back(v); })},
        {"grey 16", layout(0, 16, [&](Bytes& rows, std::uint8_t v, int) { put16(rows, v); })},
        {"grey + alpha 8", layout(4, 8, [](Bytes& rows, std::uint8_t v, int) { rows.insert(rows.end(), {v, 255}); })},
        {"grey + alpha 16", layout(4, 16, [&](Bytes& rows, std::uint8_t v, int) { put16(rows, v); put16(rows, 255); })},
        {"RGB 8", layout(2, 8, [](Bytes& rows, std::uint8_t v, int) { rows.insert(rows.end(), {v, v, v}); })},
        {"RGB 16", layout(2, 16, [&](Bytes& rows, std::uint8_t v, int) { for (int c = 0; c < 3; ++c) put16(rows, v); })},
        {"RGBA 16", layout(6, 16, [&](Bytes& rows, std::uint8_t v, int) {
             for (int c = 0; c < 3; ++c) put16(rows, v);
             put16(rows, 255);
         })},
        {"palette 8", layout(3, 8, [](Bytes& rows, std::uint8_t, int index) { rows.push_back(static_cast<std::uint8_t>(index)); })},
    };
    // The palette entry must still be the last case here, before anything else is appended. Its
    // rows hold the indices 0 to 7, so pixel i takes colour rgba[i].
    cases.back().png.palette.assign(rgba.begin(), rgba.end());
    // Index 4 is "RGB 8"; a case inserted ahead of it would shift this. The copy keeps the same
    // bytes in plain row order and changes only the flag, leaving any reordering to encode_png.
    PngLayout interlaced = cases[4].png;
    interlaced.interlaced = true;
    cases.push_back({"RGB 8 interlaced", interlaced});
    // 4-bit palette: two indices a byte, rows padded to whole bytes.
    PngLayout palette4{4, 2, 3, 4, {0x01, 0x23, 0x45, 0x67}, {rgba.begin(), rgba.end()}, false};
    cases.push_back({"palette 4", palette4});

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = run_tool({"compare", reference, file("frame.png", encode_png(test.png)), "--json"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(json::parse(run.out)["differing_pixels"], 0);
    }

    // 1-bit grey is black or white only: its two values against their RGBA.
    const std::string black_white = file("bw_reference.png", rgba_png(8, 1, {{0, 0, 0, 255}, {255, 255, 255, 255},
                                                                            {0, 0, 0, 255}, {0, 0, 0, 255},
                                                                            {255, 255, 255, 255}, {0, 0, 0, 255},
                                                                            {0, 0, 0, 255}, {255, 255, 255, 255}}));
    // The highest bit is the leftmost pixel, so 01001001 reads black, white, black, black, white,
    // black, black, white. The pattern is not symmetric, so reading the bits from the other end
    // would show up as differences.
    const ToolRun one_bit =
        run_tool({"compare", black_white, file("bw.png", encode_png({8, 1, 0, 1, {0b01001001}, {}, false})), "--json"});
    EXPECT_EQ(one_bit.status, 0) << one_bit.out << one_bit.err;

    // A palette entry made transparent through tRNS carries its alpha over.
    std::vector<kiv::vec4u8> translucent = rgba;
    // Only the first pixel uses entry 0, and its colour stays black, so the single difference
    // expected below rests on alpha alone.
    translucent[0].w = 0;
    const ToolRun with_alpha =
        run_tool({"compare", reference, file("alpha.png", encode_png({4, 2, 3, 8, {0, 1, 2, 3, 4, 5, 6, 7}, translucent, false})),
                  "--json"});
    EXPECT_EQ(with_alpha.status, 1) << with_alpha.out << with_alpha.err;
    EXPECT_EQ(json::parse(with_alpha.out)["differing_pixels"], 1);
}

// The kinds of pair the benchmark times, small, in the encodings it uses:
// the counts and the first difference compare prints must be those of the
// pixels themselves, whichever way each file was encoded.
TEST_F(Compare, BenchmarkKindsOfPairCountAsTheirPixelsDiffer) {
    constexpr unsigned width = 613, height = 411;  // odd, and several groups of rows high
    // The fixed seed gives the same pictures on each run. Plain remainders are used below because
    // the standard fixes the generator's sequence but not the results of its distributions.
    std::mt19937 random(11);
    std::vector<kiv::vec4u8> realistic, noisy;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Grain runs from -2 to 2. The cast comes before the subtraction, as 0 - 2 would wrap
            // in the generator's unsigned type.
            const auto grain = static_cast<int>(random() % 5) - 2;
            // Without the clamp, a channel pushed past either end would wrap in the 8-bit cast,
            // turning -1 into 255.
            auto clamp = [](int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); };
            // Red climbs from 90 to 169 down the picture, green repeats 140 to 199 every 60
            // columns, and both share one grain value. Blue falls from 230 to 103 without grain,
            // so the unsigned subtraction never goes below zero.
            realistic.push_back({clamp(static_cast<int>(90 + 80 * y / height) + grain),
                                 clamp(static_cast<int>(140 + x % 60) + grain), clamp(static_cast<int>(230 - (x + y) / 8)), 255});
            // Each colour channel draws its own noise, from -24 to 24. The braces evaluate the
            // draws left to right, which keeps the sequence the same across compilers.
            noisy.push_back({clamp(static_cast<int>(x * 255 / width) + static_cast<int>(random() % 49) - 24),
                             clamp(static_cast<int>(y * 255 / height) + static_cast<int>(random() % 49) - 24),
                             clamp(static_cast<int>((x + y) / 16 % 256) + static_cast<int>(random() % 49) - 24), 255});
        }
    std::vector<kiv::vec4u8> changed = realistic;
    // Flipping one bit always alters a pixel, but a pixel drawn twice gets its old value back. The
    // number that differ can therefore be under 37, which is why the loop below counts them.
    for (int change = 0; change < 37; ++change) changed[random() % changed.size()].y ^= 0x40;

    struct Encoding {
        const char* name;
        artifact_scan::PngEncoding encoding;
    };
    // The RGB encodings lose nothing, because all pixels built above have alpha 255.
    const Encoding encodings[] = {{"RGB, zlib 1, filter per row", {false, 1, true}},
                                  {"RGBA, zlib 9, filter per row", {true, 9, true}},
                                  {"RGB, Paeth on every row", {false, 6, false}},
                                  {"RGBA, Paeth on every row", {true, 6, false}},
                                  {"RGBA, stored", {true, 0, true}}};
    // The pixel lists are held by reference, so a Kind copies no pictures; the vectors must
    // outlive kinds and stay unchanged while it is in use.
    struct Kind {
        const char* name;
        const std::vector<kiv::vec4u8>& reference;
        const std::vector<kiv::vec4u8>& frame;
        bool recoded;  // the frame in another encoding than the reference
    };
    const Kind kinds[] = {{"identical, realistic image", realistic, realistic, false},
                          {"same pixels, encoded apart", realistic, realistic, true},
                          {"pixels changed", realistic, changed, false},
                          {"realistic vs noisy", realistic, noisy, false},
                          {"noisy identical", noisy, noisy, false}};
    // A fatal ASSERT cannot be used in a lambda that returns a value, so a failed encoding is
    // recorded and yields an empty file instead.
    auto encoded = [&](const std::vector<kiv::vec4u8>& pixels, const artifact_scan::PngEncoding& encoding) {
        std::string error;
        const auto bytes = artifact_scan::encode_png({width, height, pixels}, encoding, error);
        EXPECT_TRUE(bytes) << error;
        return bytes ? *bytes : Bytes{};
    };
    for (const Encoding& encoding : encodings)
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + encoding.name);
            // Works on a copy, so the reference and the later kinds keep the encoding as listed.
            artifact_scan::PngEncoding frame_encoding = encoding.encoding;
            // Both settings always end up different from the reference's: level 6 becomes 1, and
            // any other level becomes 6. For example, level 9 with a filter per row turns into
            // level 6 without it.
            if (kind.recoded) {
                frame_encoding.filter_per_row = !frame_encoding.filter_per_row;
                frame_encoding.zlib_level = frame_encoding.zlib_level == 6 ? 1 : 6;
            }
            int count = 0;
            std::size_t first = 0;
            // Going from the last index down leaves the lowest differing index in first. Testing
            // before the decrement lets the unsigned index reach 0 and stop there.
            for (std::size_t index = kind.reference.size(); index-- > 0;)
                if (!(kind.reference[index] == kind.frame[index])) {
                    ++count;
                    first = index;
                }
            const ToolRun run = run_tool({"compare", file("reference.png", encoded(kind.reference, encoding.encoding)),
                                          file("frame.png", encoded(kind.frame, frame_encoding)), "--json"});
            EXPECT_EQ(run.status, count > 0 ? 1 : 0) << run.out << run.err;
            const json result = json::parse(run.out);
            EXPECT_EQ(result["differing_pixels"], count);
            // All 251,943 pixels have to be compared, whether or not any differ.
            EXPECT_EQ(result["compared_pixels"], std::size_t{width} * height);
            if (count == 0) {
                EXPECT_TRUE(result["first_difference"].is_null()) << result;
            } else {
                // Turns the index back into a position: index 1000 at width 613 is (387, 1).
                EXPECT_EQ(result["first_difference"], (json{{"x", first % width}, {"y", first / width}}));
            }
            // Confirms that the result came without a fault reported against the scanner.
            EXPECT_TRUE(result["scanner_fault"].is_null()) << result;
        }
}

TEST_F(Compare, DiffPictureMarksTheDifferingPixels) {
    const std::string diff = folder_ + "diff.png";
    const ToolRun run =
        run_tool({"compare", rgba_file("a.png", 6, 4), rgba_file("b.png", 6, 4, {2, 7, 22}), "--diff", diff});
    EXPECT_EQ(run.status, 1) << run.err;
    std::string error;
    const auto picture = artifact_scan::load_png(diff, {}, error);
    // Fatal, as are the size checks on the next line, because the code after them dereferences the
    // picture and reads 24 pixels.
    ASSERT_TRUE(picture) << error;
    ASSERT_EQ(picture->pixel_count(), 24u);
    for (std::size_t index = 0; index < 24; ++index) {
        SCOPED_TRACE(index);
        // Magenta is the mark. The test holds both ways: indices 2, 7 and 22 must have it and the
        // others must not, though what colour the others take is left open.
        const bool marked = picture->pixels[index] == kiv::vec4u8{255, 0, 255, 255};
        EXPECT_EQ(marked, index == 2 || index == 7 || index == 22);
    }
}

TEST_F(Compare, AMiscountingScannerIsAScannerFault) {
    // The pictures really differ in two pixels, yet the status must be 3 and not the 1 of an
    // ordinary difference.
    const ToolRun run = run_tool({"compare", "--plugin", MISCOUNTING_PLUGIN, rgba_file("a.png", 6, 4),
                                  rgba_file("b.png", 6, 4, {2, 7})});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("scanner fault"), std::string::npos) << run.err;
}

// The reference is scanned while the frame still decodes, yet the images'
// errors come first: a frame that cannot be read is reported before a
// plug-in that cannot be loaded.
TEST_F(Compare, AnUnreadableFrameIsReportedBeforeAMissingPlugIn) {
    const std::string good = rgba_file("good.png", 6, 4);
    const std::string no_plugin = folder_ + "no_such_plugin.so";
    expect_refused(run_tool({"compare", "--plugin", no_plugin, good, folder_ + "missing.png"}), "no such file");
    // With two readable pictures the same plug-in path is refused, which shows that the run above
    // had both errors to choose from.
    expect_refused(run_tool({"compare", "--plugin", no_plugin, good, good}), "cannot load the plug-in module");
}

TEST_F(Compare, BadInputIsOneLineAndStatusTwo) {
    const Bytes valid = rgba_png(16, 16, pixels_with(256, {3}));
    Bytes bad_crc = valid;
    // The signature takes 8 bytes, the chunk's length and type 8 and its data 13, so the CRC
    // starts at byte 29.
    bad_crc[29] ^= 0x40;  // inside the IHDR's CRC
    Bytes bad_data = valid;
    // The first 45 bytes, which hold the signature and the 33rd-byte end of the header, and the
    // last 20, which hold the end chunk, stay intact, so the damage falls between them.
    for (std::size_t index = 45; index < valid.size() - 20; ++index) bad_data[index] ^= 0x5a;
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    };
    // The files are all written while this table is built, before the first run, so each needs a
    // name of its own. At four bytes a pixel, 16384 × 2048 is exactly the 134,217,728 limit, and
    // 2049 rows go 65,536 bytes over it. A 1 × 1 RGBA picture needs 5 bytes of image data, a
    // filter byte and four channels; the last case supplies 10.
    const Case cases[] = {
        {"missing file", folder_ + "missing.png", "no such file"},
        {"a folder", folder_, "not a regular file"},
        {"empty file", file("empty.png", {}), "not a PNG file"},
        {"text file", file("text.png", {'h', 'e', 'l', 'l', 'o', '\n', 'w', 'o', 'r', 'l', 'd', '\n'}), "not a PNG file"},
        {"signature only", file("signature.png", Bytes(valid.begin(), valid.begin() + 8)), "truncated or corrupt"},
        {"cut in the header", file("cut_header.png", Bytes(valid.begin(), valid.begin() + 20)), "truncated or corrupt"},
        {"cut in the data", file("cut_data.png", Bytes(valid.begin(), valid.end() - 30)), "truncated or corrupt"},
        {"no end chunk", file("no_end.png", Bytes(valid.begin(), valid.end() - 12)), "truncated or corrupt"},
        {"bad header CRC", file("bad_crc.png", bad_crc), "truncated or corrupt"},
        {"scrambled image data", file("scrambled.png", bad_data), "truncated or corrupt"},
        {"wider than the limit", file("wide.png", header_only_png(20000, 10)), "exceeds the limit of 16384x16384"},
        {"zero width", file("zero.png", header_only_png(0, 10)), "truncated or corrupt"},
        {"within the sides, too much memory", file("huge.png", header_only_png(16384, 16384)),
         "would need 1,073,741,824 bytes, more than the limit of 134,217,728"},
        {"one row past the memory limit", file("row_more.png", header_only_png(16384, 2049)),
         "would need 134,283,264 bytes, more than the limit of 134,217,728"},
        // 41 bytes whose text chunk claims 2 GiB: refused before anything is taken for it.
        {"a chunk longer than the file",
         file("hostile.png", ChunkedPng().header(4, 4, 8, 6).chunk_claiming("tEXt", 0x7fffffff, {}).bytes()),
         "the tEXt chunk claims 2147483647 bytes, but the file has only 0 left"},
        {"more image data than the header's rows",
         file("long.png", ChunkedPng().header(1, 1, 8, 6).image_data({0, 1, 2, 3, 4, 0, 1, 2, 3, 4}).end().bytes()),
         "too much image data"},
    };
    const std::string good = file("good.png", valid);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The bad file is tried as the reference and as the frame, since either side must be
        // refused with the same message.
        for (const auto& order : {std::vector<std::string>{test.path, good}, std::vector<std::string>{good, test.path}}) {
            const ToolRun run = run_tool({"compare", order[0], order[1]});
            expect_refused(run, test.message);
            // A refused pair must leave standard output empty, without a partial result.
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
}

}  // namespace
}  // namespace tool_test
