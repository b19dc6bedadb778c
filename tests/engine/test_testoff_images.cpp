// The picture sizes read from file headers before anything is decoded, and the reader built on
// them that the offline steps use.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>

#include "enginetest.h"
#include "halvocalib/offlinefiles.h"
#include "imageheader/imageheader.h"

using namespace enginetest;

namespace {

std::vector<uint8_t> encoded(const char* extension, int cols, int rows) {
    std::vector<uint8_t> bytes;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed encoding is recorded and
    // the function carries on. cv::Mat takes rows before columns, the reverse of cv::Size.
    EXPECT_TRUE(
        cv::imencode(extension, cv::Mat(rows, cols, CV_8UC3, cv::Scalar(10, 20, 30)), bytes));
    return bytes;
}

cv::Size sizeOf(const std::vector<uint8_t>& bytes) {
    // -1 x -1 stands for failure because no picture can have that size. It is returned explicitly,
    // so whatever a failing call leaves in size does not matter.
    cv::Size size(-1, -1);
    if (!headerImageSize(bytes.data(), bytes.size(), size))
        return cv::Size(-1, -1);
    return size;
}

}  // namespace

TEST(ImageHeader, EncodedPicturesDeclareTheirSize) {
    for (const char* extension : {".png", ".jpg", ".bmp"}) {
        // 4099 is above the 4096 bound of the picture reader, yet it must be reported as it is:
        // this function only reads sizes, and readColourImage applies the limit.
        for (const cv::Size size : {cv::Size(1, 1), cv::Size(1280, 400), cv::Size(7, 4099)}) {
            EXPECT_EQ(sizeOf(encoded(extension, size.width, size.height)), size)
                << extension << " " << size;
        }
    }
}

TEST(ImageHeader, HandMadeHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        cv::Size size;  // -1 x -1: no size can be read
    };
    // The array ends right after the height, so these 24 bytes are the least that can give a size;
    // the case with one byte less must fail.
    const std::vector<uint8_t> png = {0x89, 'P', 'N',  'G',  '\r', '\n', 0x1A, '\n',
                                      0,    0,   0,    13,   'I',  'H',  'D',  'R',
                                      0,    0,   0x4E, 0x20, 0,    0,    0x4E, 0x20};
    std::vector<uint8_t> pngOtherChunk = png;
    // Byte 12 is the first letter of the chunk's type, so the size fields stay intact and only the
    // type is wrong.
    pngOtherChunk[12] = 'X';
    std::vector<uint8_t> pngZero = png;
    pngZero[18] = pngZero[19] = 0;
    std::vector<uint8_t> pngHuge = png;
    pngHuge[16] = 0xFF;  // 4 278 210 080 does not fit an int, and no bound lets it through
    // Start of image, an application segment of 4 bytes, a fill byte, then a baseline frame of
    // one component: precision, height, width, components, then id, sampling and table.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0,    4, 1,   2, 0xFF, 0xFF, 0xC0,
                                       0,    11,   8,    0x4E, 0x20, 0, 100, 1, 1,    0x11, 0};
    const std::vector<uint8_t> jpegScanFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
    // The segment claims 0x4000 = 16384 bytes in an array of six, so skipping by the declared
    // length has to stop at the end of the data.
    const std::vector<uint8_t> jpegSegmentPastEnd = {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0};
    std::vector<uint8_t> bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The info header's own length, 40 here and 12 in the core header below, decides how the sides
    // are stored: four bytes each at 18 and 22, or two bytes each at 18 and 20, low byte first.
    bmp[14] = 40;
    bmp[18] = 0x20, bmp[19] = 0x4E;  // 20000 across
    bmp[22] = 0x38, bmp[23] = 0xFF;  // -200: rows stored top-down
    bmp[24] = 0xFF, bmp[25] = 0xFF;
    std::vector<uint8_t> bmpCore(26, 0);
    bmpCore[0] = 'B';
    bmpCore[1] = 'M';
    bmpCore[14] = 12;
    bmpCore[18] = 0x80, bmpCore[19] = 2, bmpCore[20] = 0x90, bmpCore[21] = 1;  // 640 x 400
    // The width that does not fit comes back as INT32_MAX; wrapped into an int, 4278210080 would
    // turn into -16757216 and slip under an upper bound. The bitmap's height of -200 is reported
    // as 200.
    const Case cases[] = {
        {"png", png, {20000, 20000}},
        {"png cut in its header", {png.begin(), png.end() - 1}, {-1, -1}},
        {"png whose first chunk is not IHDR", pngOtherChunk, {-1, -1}},
        {"png of no height", pngZero, {-1, -1}},
        {"png wider than an int", pngHuge, {INT32_MAX, 20000}},
        {"jpeg", jpeg, {100, 20000}},
        {"jpeg with its scan before a frame", jpegScanFirst, {-1, -1}},
        {"jpeg segment past the end", jpegSegmentPastEnd, {-1, -1}},
        {"bmp", bmp, {20000, 200}},
        {"bmp core header", bmpCore, {640, 400}},
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}, {-1, -1}},
        {"nothing", {}, {-1, -1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sizeOf(c.bytes), c.size) << c.name;
    cv::Size size;
    // 24 is the length of the complete PNG header above, so the length gives no reason to refuse
    // and the null pointer must.
    EXPECT_FALSE(headerImageSize(nullptr, 24, size));
}

TEST(BoundedImageReader, DecodesWhatFitsAndSaysWhyItRefuses) {
    ScratchDir dir("BoundedImageReader");
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.path() + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete when its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    struct Case {
        std::string path;
        cv::Size size;  // empty: refused
        std::string refusal;
    };
    // The files are written while this table is being built. A side of exactly 4096 is accepted
    // and 4097 is refused, whether it is the width or the height.
    const Case cases[] = {
        {write("pair.png", encoded(".png", 1280, 400)), {1280, 400}, ""},
        {write("pair.jpg", encoded(".jpg", 1280, 400)), {1280, 400}, ""},
        {write("edge.png", encoded(".png", kMaxImageSide, 2)), {kMaxImageSide, 2}, ""},
        {write("wide.png", encoded(".png", kMaxImageSide + 1, 2)),
         {},
         "4097 x 2 pixels is larger than 4096 x 4096"},
        {write("high.bmp", encoded(".bmp", 2, kMaxImageSide + 1)),
         {},
         "2 x 4097 pixels is larger than 4096 x 4096"},
        {write("pair.txt", {'t', 'e', 'x', 't'}),
         {},
         "cannot be decoded (no PNG, JPEG or BMP header)"},
        {dir.path() + "/missing.png", {}, "cannot be read"},
    };
    for (const Case& c : cases) {
        // The marker text shows whether the reader wrote a reason: it must survive a successful
        // read and be replaced by a refusal.
        std::string refusal = "unset";
        const cv::Mat image = readColourImage(c.path, &refusal);
        // A refused picture is an empty Mat of size 0 x 0, which equals the default cv::Size in
        // the table, so one comparison serves both outcomes.
        EXPECT_EQ(image.size(), c.size) << c.path;
        if (!c.size.empty()) {
            EXPECT_EQ(image.type(), CV_8UC3);
            EXPECT_EQ(refusal, "unset") << c.path;  // nothing to say
        } else {
            EXPECT_EQ(refusal, c.refusal) << c.path;
        }
    }
    // A file too large for any picture within the bound is not read at all.
    const std::string big = dir.path() + "/big.png";
    // The copy starts with the valid 1280 x 400 header of the first case, so only the length of
    // the file can be the reason for refusing it.
    std::filesystem::copy_file(cases[0].path, big);
    // 4096 * 4096 * 4 is 67108864, and the extra byte gives the 67108865 named in the message.
    std::filesystem::resize_file(big, uintmax_t{kMaxImageSide} * kMaxImageSide * 4 + 1);
    std::string refusal;
    EXPECT_TRUE(readColourImage(big, &refusal).empty());
    EXPECT_EQ(refusal, "a file of 67108865 bytes holds no picture of at most 4096 x 4096");
}
