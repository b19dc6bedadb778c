// MD5 and SHA-256: the published vectors, every way of feeding a message in pieces, every length
// around the block boundaries against an independent implementation (Qt's), and files.
#include <gtest/gtest.h>

#include <QByteArrayView>
#include <QCryptographicHash>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "digest/digest.h"

namespace {

struct Vector {
    const char* name;
    std::string message;
    const char* md5;
    const char* sha256;
};

const std::vector<Vector>& vectors() {
    static const std::vector<Vector> table = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits after the padding byte, so a second block follows.
        {"56 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "8215ef0796a20bcaaae116d3876c664a",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 112 bytes: two blocks of message, the second with the same boundary case.
        {"112 bytes",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "03dd8807a93175fb062dfb55dc7d359c",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"fox", "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        {"80 digits",
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a",
         "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
        {"a million 'a'", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return table;
}

std::string qtHex(const std::string& bytes, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    algorithm)
        .toHex()
        .toStdString();
}

// Bytes that differ from one position to the next, all 256 values included.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return bytes;
}

std::string freshFolder() {
    std::string folder = ::testing::TempDir() + "digest-XXXXXX";
    EXPECT_NE(::mkdtemp(folder.data()), nullptr);
    return folder;
}

TEST(Digest, PublishedVectors) {
    for (const Vector& v : vectors()) {
        EXPECT_EQ(digest::md5Hex(v.message.data(), v.message.size()), v.md5) << v.name;
        EXPECT_EQ(digest::sha256Hex(v.message.data(), v.message.size()), v.sha256) << v.name;
    }
    EXPECT_EQ(digest::md5Hex(nullptr, 0), vectors()[0].md5);
    EXPECT_EQ(digest::sha256Hex(nullptr, 0), vectors()[0].sha256);
}

TEST(Digest, AMessageInPiecesHasTheDigestOfTheWhole) {
    for (const Vector& v : vectors()) {
        if (v.message.size() > 200)
            continue;  // every split of the short ones is enough
        for (size_t split = 0; split <= v.message.size(); ++split) {
            digest::Md5 md5;
            digest::Sha256 sha256;
            md5.update(v.message.data(), split);
            md5.update(v.message.data() + split, v.message.size() - split);
            sha256.update(v.message.data(), split);
            sha256.update(v.message.data() + split, v.message.size() - split);
            EXPECT_EQ(md5.hex(), v.md5) << v.name << " split at " << split;
            EXPECT_EQ(sha256.hex(), v.sha256) << v.name << " split at " << split;
        }
    }
    // A byte at a time, and in uneven pieces that cross every block boundary.
    const std::string& million = vectors().back().message;
    digest::Md5 md5;
    digest::Sha256 sha256;
    for (size_t done = 0, piece = 1; done < million.size(); done += piece, piece = piece % 97 + 1) {
        const size_t size = std::min(piece, million.size() - done);
        md5.update(million.data() + done, size);
        sha256.update(million.data() + done, size);
    }
    EXPECT_EQ(md5.hex(), vectors().back().md5);
    EXPECT_EQ(sha256.hex(), vectors().back().sha256);
}

TEST(Digest, StartsANewMessageAfterEachDigest) {
    digest::Md5 md5;
    digest::Sha256 sha256;
    md5.update("abc", 3);
    sha256.update("abc", 3);
    EXPECT_EQ(md5.hex(), vectors()[1].md5);
    EXPECT_EQ(sha256.hex(), vectors()[1].sha256);
    EXPECT_EQ(md5.hex(), vectors()[0].md5);
    EXPECT_EQ(sha256.hex(), vectors()[0].sha256);
}

// Every length up to four blocks and a little more: each place the padding and the length can
// fall, checked against another implementation.
TEST(Digest, EveryLengthAroundTheBlockBoundariesAgreesWithAnotherImplementation) {
    const std::string bytes = patterned(300);
    for (size_t size = 0; size <= bytes.size(); ++size) {
        const std::string message = bytes.substr(0, size);
        EXPECT_EQ(digest::md5Hex(message.data(), size), qtHex(message, QCryptographicHash::Md5))
            << size << " bytes";
        EXPECT_EQ(digest::sha256Hex(message.data(), size),
                  qtHex(message, QCryptographicHash::Sha256))
            << size << " bytes";
    }
}

TEST(Digest, FilesHaveTheDigestOfTheirContentAndOthersNone) {
    const std::string folder = freshFolder();
    const std::string path = folder + "/content.bin";
    const std::string content = patterned(200000);  // more than one read of the file
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(digest::md5HexOfFile(path), qtHex(content, QCryptographicHash::Md5));
    EXPECT_EQ(digest::sha256HexOfFile(path), qtHex(content, QCryptographicHash::Sha256));
    const std::string empty = folder + "/empty.bin";
    std::ofstream(empty, std::ios::binary).close();
    EXPECT_EQ(digest::md5HexOfFile(empty), vectors()[0].md5);
    EXPECT_EQ(digest::sha256HexOfFile(empty), vectors()[0].sha256);
    // Missing, a folder, a pipe: no digest, and no wait on the pipe.
    const std::string pipe = folder + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& other : {folder + "/missing", folder, pipe}) {
        EXPECT_EQ(digest::md5HexOfFile(other), "") << other;
        EXPECT_EQ(digest::sha256HexOfFile(other), "") << other;
    }
}

}  // namespace
