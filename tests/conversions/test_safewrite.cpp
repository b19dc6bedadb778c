// The output-file helper every converter writes through: fresh temporary names, rename into
// place, all-or-nothing runs, and telling which paths name one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "conversionfixture.h"
#include "safewrite.h"

namespace {

namespace fs = std::filesystem;
using convtest::fileExists;
using convtest::readFile;

// Names in `folder` other than `keep`: what a writer left behind.
std::vector<std::string> leftovers(const std::string& folder, std::vector<std::string> keep) {
    // Directory order is unspecified, so callers compare the result with an empty list rather than
    // with several names in a set order.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Only the bare file name is compared, so `keep` holds names such as "out.dat" and not
        // paths.
        if (std::find(keep.begin(), keep.end(), name) == keep.end())
            left.push_back(name);
    }
    return left;
}

TEST(SafeWrite, ReplacesAWholeFileAndLeavesNothingElse) {
    const std::string folder = convtest::freshFolder();
    const std::string path = folder + "/out.dat";
    convtest::writeFile(path, "old");
    std::string error;
    EXPECT_TRUE(safewrite::replaceFile(path, "new bytes", 9, &error)) << error;
    EXPECT_EQ(readFile(path), "new bytes");
    // A length of 0 is a valid write that empties the file, and the error pointer may be left out.
    EXPECT_TRUE(safewrite::replaceFile(path, "", 0));
    EXPECT_EQ(readFile(path), "");
    // Two replacements have run by now, so a temporary file forgotten by either one would show up
    // here.
    EXPECT_EQ(leftovers(folder, {"out.dat"}), std::vector<std::string>{});
}

TEST(SafeWrite, NeverWritesThroughALink) {
    const std::string folder = convtest::freshFolder();
    const std::string path = folder + "/out.dat";
    convtest::writeFile(folder + "/victim", "precious");
    // The target "victim" is relative and resolves inside `folder`. A writer that opened the
    // predictable name out.dat.part would follow this link and overwrite the victim.
    fs::create_symlink("victim", path + ".part");
    fs::create_symlink("victim", path);
    // The first round replaces the link at `path`, and the other nineteen replace the regular file
    // that took its place.
    for (int i = 0; i < 20; ++i)  // fresh names every time, never the planted one
        ASSERT_TRUE(safewrite::replaceFile(path, "new", 3));
    EXPECT_EQ(readFile(folder + "/victim"), "precious");
    // symlink_status does not follow links, so this holds only if the rename replaced the link
    // itself. A plain status call would also accept a link to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(readFile(path), "new");
    EXPECT_TRUE(fs::is_symlink(path + ".part"));
}

TEST(SafeWrite, FailureKeepsTheDestinationAndNamesTheCause) {
    const std::string folder = convtest::freshFolder();
    std::string error;
    // The parent folder is missing, so no temporary file can be made beside the destination, and
    // the system's own error text must reach the caller.
    EXPECT_FALSE(safewrite::replaceFile(folder + "/missing/out.dat", "x", 1, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    fs::create_directories(folder + "/taken");
    // A file cannot be renamed over a folder, so this attempt fails at the last step, after the
    // temporary file was written. The leftovers check below shows that it was removed again.
    EXPECT_FALSE(safewrite::replaceFile(folder + "/taken", "x", 1, &error));
    EXPECT_NE(error.find("cannot rename into place"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(folder + "/taken"));
    EXPECT_FALSE(safewrite::replaceFile("", "x", 1, &error));
    EXPECT_EQ(leftovers(folder, {"taken"}), std::vector<std::string>{});
}

TEST(SafeWrite, StagedFilesAppearOnlyWhenCommitted) {
    const std::string folder = convtest::freshFolder();
    const std::string a = folder + "/a.dat", b = folder + "/b.dat";
    convtest::writeFile(a, "old a");
    {
        // The inner scope destroys both objects before the final checks, so what the destructor of
        // the uncommitted `second` cleans up can be seen from outside.
        safewrite::StagedFile first, second;
        ASSERT_TRUE(first.stage(a, "new a", 5));
        ASSERT_TRUE(second.stage(b, "new b", 5));
        EXPECT_EQ(readFile(a), "old a") << "staging leaves the destination as it was";
        EXPECT_FALSE(fileExists(b));
        EXPECT_TRUE(first.commit());
        EXPECT_EQ(readFile(a), "new a");
        EXPECT_FALSE(first.commit()) << "a committed file is not committed twice";
    }  // `second` goes uncommitted
    EXPECT_FALSE(fileExists(b));
    // b.dat was staged but not committed, so neither it nor its temporary file may remain.
    EXPECT_EQ(leftovers(folder, {"a.dat"}), std::vector<std::string>{});
}

TEST(SafeWrite, TellsWhichPathsNameOneFile) {
    const std::string folder = fs::absolute(convtest::freshFolder()).string();
    convtest::writeFile(folder + "/file", "x");
    convtest::writeFile(folder + "/other", "y");
    fs::create_hard_link(folder + "/file", folder + "/hard");
    fs::create_symlink("file", folder + "/link");
    fs::create_directories(folder + "/sub");
    fs::create_directory_symlink("sub", folder + "/subLink");
    // sameFile asks whether both paths reach the same content, sameEntry whether they are the same
    // name in the same folder. A hard link or a symlink to `file` gives true and false: the
    // content is shared, but replacing one name by a rename leaves the other alone.
    struct {
        std::string a, b;
        bool sameFile, sameEntry;
    } cases[] = {
        {folder + "/file", folder + "/file", true, true},
        {folder + "/file", folder + "/./sub/../file", true, true},
        {folder + "/file", folder + "/hard", true, false},
        {folder + "/file", folder + "/link", true, false},
        {folder + "/file", folder + "/other", false, false},
        {folder + "/new", folder + "/sub/../new", true, true},       // neither exists yet
        {folder + "/sub/new", folder + "/subLink/new", true, true},  // through a folder link
        {folder + "/new", folder + "/file", false, false},
    };
    // Both paths go into the failure message, since a loop gives no other hint which case failed.
    for (const auto& c : cases) {
        EXPECT_EQ(safewrite::sameFile(c.a, c.b), c.sameFile) << c.a << " / " << c.b;
        EXPECT_EQ(safewrite::sameEntry(c.a, c.b), c.sameEntry) << c.a << " / " << c.b;
    }
}

TEST(SafeWrite, DiscardsOutputsButNeverFoldersOrLinkTargets) {
    const std::string folder = convtest::freshFolder();
    convtest::writeFile(folder + "/out", "old");
    convtest::writeFile(folder + "/victim", "precious");
    fs::create_symlink("victim", folder + "/link");
    fs::create_directories(folder + "/dir");
    EXPECT_TRUE(safewrite::discardOutput(folder + "/out"));
    EXPECT_FALSE(fileExists(folder + "/out"));
    EXPECT_TRUE(safewrite::discardOutput(folder + "/link"));
    // The link itself must be gone. The victim is read next because a removal that followed the
    // link would have deleted it instead.
    EXPECT_FALSE(fs::is_symlink(folder + "/link"));
    EXPECT_EQ(readFile(folder + "/victim"), "precious");
    // A folder counts as success although it stays: there is no output file to discard.
    EXPECT_TRUE(safewrite::discardOutput(folder + "/dir"));
    EXPECT_TRUE(fs::is_directory(folder + "/dir"));
    EXPECT_TRUE(safewrite::discardOutput(folder + "/never/there"));
    // `victim` is a regular file, so a path below it fails with "not a directory" instead of "not
    // found". Both mean that nothing is there to discard.
    EXPECT_TRUE(safewrite::discardOutput(folder + "/victim/below"));
}

}  // namespace
