/*
 * Checks the GIF block reader against files built in memory by gifwriter and against short
 * hand-written byte arrays. The cases go from the parts to the whole: table sizes and sub-block
 * chains, then single blocks, then the frame list, then a one-frame file cut out of a longer one.
 * Expected offsets follow from the GIF89a layout, so a change to what gifwriter emits shifts the
 * numbers here too. The later cases cover cut, foreign and oversized input, where the reader must
 * return fewer frames or none.
 */
#include <gtest/gtest.h>

#include "gifblocks/gifblocks.h"
#include "gifwriter.h"

namespace {

using gifwriter::Frame;

// The frames differ in rectangle, delay and disposal, so a mixed-up field or index shows in a
// comparison. All of them fit the 8 x 6 screen; the third ends exactly at its corner (4 + 4 = 8, 3
// + 3 = 6).
std::vector<uint8_t> threeFrames(gifwriter::Options options = {}) {
    return gifwriter::Make(
        8, 6,
        {Frame{0, 0, 8, 6, gifwriter::Red, 0, 1}, Frame{2, 1, 3, 2, gifwriter::Green, 5, 2},
         Frame{4, 3, 4, 3, gifwriter::Blue, 20, 3}},
        options);
}

// Bit 7 says that a table exists, and the low three bits n give 2^(n+1) entries of three bytes.
// 0x81 has n = 1, so 4 x 3 = 12; 0xF7 has n = 7, so 256 x 3 = 768, and its bits 4 to 6 must not
// count.
TEST(GifBlocks, ColorTableSizes) {
    EXPECT_EQ(gif::ColorTableSize(0x00), 0u);
    EXPECT_EQ(gif::ColorTableSize(0x07), 0u);  // size bits without the table bit
    EXPECT_EQ(gif::ColorTableSize(0x80), 6u);
    EXPECT_EQ(gif::ColorTableSize(0x81), 12u);
    EXPECT_EQ(gif::ColorTableSize(0xF7), 768u);
}

// The length counts from the offset through the zero terminator, and -1 means that no complete
// chain starts there. In the third case 1 + 1, 1 + 2 and the terminator make 6; the 0xAA behind it
// belongs to whatever follows.
TEST(GifBlocks, SubBlockChains) {
    struct Case {
        std::vector<uint8_t> bytes;
        size_t offset;
        int64_t expected;
    };
    const Case cases[] = {
        {{0x00}, 0, 1},
        {{0x03, 1, 2, 3, 0x00}, 0, 5},
        {{0x01, 9, 0x02, 1, 2, 0x00, 0xAA}, 0, 6},
        {{0x05, 1, 2}, 0, -1},  // runs past the end
        {{0x02, 1, 2}, 0, -1},  // no terminator
        {{0x00}, 1, -1},        // starts past the end
        {{}, 0, -1},
        {{0xFF, 0x00}, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gif::SubBlockChainLength(c.bytes.data(), c.bytes.size(), c.offset), c.expected);
    }
}

TEST(GifBlocks, KindsAndLengths) {
    const std::vector<uint8_t> file = threeFrames({true, "made by a test"});
    gif::Screen screen;
    ASSERT_TRUE(gif::ReadScreen(file.data(), file.size(), screen));
    EXPECT_EQ(screen.width, 8);
    EXPECT_EQ(screen.height, 6);
    EXPECT_EQ(screen.globalTableSize, 12u);
    // Six signature bytes, seven of screen descriptor and a table of 12 make 25, the offset of the
    // first block.
    EXPECT_EQ(screen.prefixSize, 25u);

    size_t at = screen.prefixSize;
    const auto* d = file.data();
    const size_t n = file.size();
    EXPECT_EQ(gif::ClassifyBlock(d, n, at), gif::BlockKind::ApplicationExtension);
    // Two introducer bytes, a size byte with 11 bytes of identifier, a size byte with three bytes
    // of loop data, and the terminator: 2 + 12 + 4 + 1 = 19.
    EXPECT_EQ(gif::BlockLength(d, n, at), 19);
    at += 19;
    EXPECT_EQ(gif::ClassifyBlock(d, n, at), gif::BlockKind::CommentExtension);
    EXPECT_EQ(gif::BlockLength(d, n, at), 2 + 1 + 14 + 1);
    at += 18;
    EXPECT_EQ(gif::ClassifyBlock(d, n, at), gif::BlockKind::GraphicControlExtension);
    EXPECT_EQ(gif::BlockLength(d, n, at), 8);
    at += 8;
    EXPECT_EQ(gif::ClassifyBlock(d, n, at), gif::BlockKind::ImageDescriptor);
    // Ten descriptor bytes, the code size byte and a bare terminator would make 12, so anything
    // longer proves that pixel data was counted.
    EXPECT_GT(gif::BlockLength(d, n, at), 12);
    EXPECT_EQ(gif::ClassifyBlock(d, n, n - 1), gif::BlockKind::Trailer);
    EXPECT_EQ(gif::BlockLength(d, n, n - 1), 1);

    // The offsets 0, 2, 4 and 5 each start a different malformed block in the same array: a cut
    // plain text extension, an unknown label, an unknown first byte and an introducer without a
    // label. Offset 6 is one past the end and must be answered without a read.
    const uint8_t odd[] = {0x21, 0x01, 0x21, 0x77, 0x2A, 0x21};
    EXPECT_EQ(gif::ClassifyBlock(odd, 6, 0), gif::BlockKind::PlainTextExtension);
    EXPECT_LE(gif::BlockLength(odd, 6, 0), 0);  // its fixed part passes the end
    EXPECT_EQ(gif::ClassifyBlock(odd, 6, 2), gif::BlockKind::Unknown);
    EXPECT_EQ(gif::ClassifyBlock(odd, 6, 4), gif::BlockKind::Unknown);
    EXPECT_EQ(gif::ClassifyBlock(odd, 6, 5), gif::BlockKind::Unknown);  // 0x21 at the very end
    EXPECT_EQ(gif::BlockLength(odd, 6, 4), 0);
    EXPECT_EQ(gif::ClassifyBlock(odd, 6, 6), gif::BlockKind::Unknown);
}

TEST(GifBlocks, FramesWithTheirRectanglesDelaysAndDisposal) {
    const std::vector<uint8_t> file = threeFrames({true, "skip me"});
    const std::vector<gif::Frame> frames = gif::ReadFrames(file.data(), file.size());
    ASSERT_EQ(frames.size(), 3u);
    struct Expect {
        int left, top, width, height;
        uint32_t delay, disposal;
    };
    const Expect expected[] = {{0, 0, 8, 6, 0, 1}, {2, 1, 3, 2, 5, 2}, {4, 3, 4, 3, 20, 3}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].left, expected[i].left) << i;
        EXPECT_EQ(frames[i].top, expected[i].top) << i;
        EXPECT_EQ(frames[i].width, expected[i].width) << i;
        EXPECT_EQ(frames[i].height, expected[i].height) << i;
        EXPECT_EQ(frames[i].delay, expected[i].delay) << i;
        EXPECT_EQ(frames[i].disposal, expected[i].disposal) << i;
        EXPECT_EQ(file[frames[i].begin], 0x21) << i;  // starts at its graphic control extension
        if (i > 0) {
            // gifwriter puts nothing between frames, so each one begins where the last ended. The
            // loop and comment extensions stand before the first frame and belong to none.
            EXPECT_EQ(frames[i].begin, frames[i - 1].end) << i;
        }
    }
    // Only the one-byte trailer is left after the last frame.
    EXPECT_EQ(frames[2].end, file.size() - 1);
}

TEST(GifBlocks, FrameWithoutControlExtensionHasNoDelay) {
    const std::vector<uint8_t> file =
        gifwriter::Make(4, 4, {Frame{1, 1, 2, 2, gifwriter::Blue, -1, 0}, Frame{0, 0, 4, 4}});
    const std::vector<gif::Frame> frames = gif::ReadFrames(file.data(), file.size());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].delay, 0u);
    EXPECT_EQ(frames[0].disposal, 0u);
    // With no control extension in front, the frame begins at its image descriptor, and delay and
    // disposal read as 0.
    EXPECT_EQ(file[frames[0].begin], 0x2C);
    EXPECT_EQ(frames[0].left, 1);
    EXPECT_EQ(frames[0].width, 2);
}

TEST(GifBlocks, FrameFileIsPrefixFrameAndTrailer) {
    const std::vector<uint8_t> file = threeFrames();
    gif::Screen screen;
    ASSERT_TRUE(gif::ReadScreen(file.data(), file.size(), screen));
    const std::vector<gif::Frame> frames = gif::ReadFrames(file.data(), file.size());
    ASSERT_EQ(frames.size(), 3u);
    const std::vector<uint8_t> one = gif::FrameFile(file.data(), file.size(), screen, frames[1]);
    // Fatal on purpose: the std::equal calls below read from `one` without a bound of their own,
    // so its size has to be right first.
    ASSERT_EQ(one.size(), screen.prefixSize + (frames[1].end - frames[1].begin) + 1);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + screen.prefixSize, one.begin()));
    EXPECT_TRUE(std::equal(file.begin() + frames[1].begin, file.begin() + frames[1].end,
                           one.begin() + screen.prefixSize));
    EXPECT_EQ(one.back(), 0x3B);
    // The small file is a GIF with exactly that one frame.
    const std::vector<gif::Frame> again = gif::ReadFrames(one.data(), one.size());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].left, 2);
    EXPECT_EQ(again[0].delay, 5u);
}

TEST(GifBlocks, TruncatedFileKeepsTheFramesBeforeTheCut) {
    const std::vector<uint8_t> file = threeFrames();
    const std::vector<gif::Frame> whole = gif::ReadFrames(file.data(), file.size());
    ASSERT_EQ(whole.size(), 3u);
    // Cut inside the third frame's sub-blocks, inside its descriptor, and right after frame two.
    for (size_t cut : {whole[2].end - 3, whole[2].begin + 12, whole[2].begin + 3, whole[2].begin}) {
        const std::vector<gif::Frame> frames = gif::ReadFrames(file.data(), cut);
        EXPECT_EQ(frames.size(), 2u) << cut;
    }
    // The cut takes only the terminator of the first frame's chain, which is enough to make that
    // frame incomplete.
    EXPECT_EQ(gif::ReadFrames(file.data(), whole[0].end - 1).size(), 0u);
}

TEST(GifBlocks, NotAGifOrNoFrames) {
    // Fourteen bytes are more than the 13 of a GIF header, so the signature is what fails here.
    // The next array has a good signature but only three of the seven descriptor bytes.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0, 0};
    gif::Screen screen;
    EXPECT_FALSE(gif::ReadScreen(png.data(), png.size(), screen));
    const std::vector<uint8_t> shortGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1};
    EXPECT_FALSE(gif::ReadScreen(shortGif.data(), shortGif.size(), screen));
    EXPECT_TRUE(gif::ReadFrames(shortGif.data(), shortGif.size()).empty());

    std::vector<uint8_t> onlyTrailer = gifwriter::Make(2, 2, {});
    EXPECT_TRUE(gif::ReadFrames(onlyTrailer.data(), onlyTrailer.size()).empty());
    // A global table larger than the file.
    std::vector<uint8_t> hugeTable = onlyTrailer;
    // Byte 10 holds the screen's packed flags; 0x87 announces 256 entries, 768 bytes.
    hugeTable[10] = 0x87;
    EXPECT_TRUE(gif::ReadFrames(hugeTable.data(), hugeTable.size()).empty());
    // An unknown block stops the frames.
    std::vector<uint8_t> unknown = threeFrames();
    const std::vector<gif::Frame> frames = gif::ReadFrames(unknown.data(), unknown.size());
    // The reader doesn't search for the next good block: the intact third frame is lost along with
    // the second.
    unknown[frames[1].begin] = 0x42;
    EXPECT_EQ(gif::ReadFrames(unknown.data(), unknown.size()).size(), 1u);
}

}  // namespace

// The bound is 4096 x 4096 = 16777216 pixels, itself still allowed, on width x height x frames.
// For 300 x 225 that is 67500 a frame: 248 frames give 16740000 and pass, 249 give 16807500 and
// fail. 65535 x 65535 is 4294836225, too large for a signed 32-bit product, and an empty screen
// costs nothing at any frame count.
TEST(GifBlocks, DecodeBoundCountsEveryFrameAtTheScreenSize) {
    struct Case {
        int width, height;
        size_t frames;
        bool within;
    };
    const Case cases[] = {
        {4096, 4096, 1, true},  {4096, 4096, 2, false},   {300, 225, 248, true},
        {300, 225, 249, false}, {65535, 65535, 1, false}, {1000, 1000, 1000, false},
        {0, 0, 100000, true},   {1, 1, 16777216, true},   {1, 1, 16777217, false},
    };
    for (const Case& c : cases) {
        gif::Screen screen;
        screen.width = c.width;
        screen.height = c.height;
        EXPECT_EQ(gif::WithinDecodeBound(screen, c.frames), c.within)
            << c.width << "x" << c.height << " x " << c.frames;
    }
}
