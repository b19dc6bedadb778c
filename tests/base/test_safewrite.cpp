// The output-file helper every module writes through: fresh temporary names, rename into
// place or put in place only where the name is free, all-or-nothing runs, and telling which
// paths name one file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "safewrite/safewrite.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using ocutest::FreshFolder;
using ocutest::readText;
using ocutest::WriteFile;

// Names in `folder` other than `keep`: what a writer left behind.
std::vector<std::string> leftovers(const std::string& folder, std::vector<std::string> keep) {
    // The order is whatever the directory iterator gives, which the callers don't depend on
    // because they compare with an empty list. A name in `keep` that is absent from the folder
    // goes unreported, so each test checks its kept files separately. Collecting names rather than
    // counting them lets a failed comparison print the stray file.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end())
            left.push_back(name);
    }
    return left;
}

TEST(SafeWrite, ReplacesAWholeFileAndLeavesNothingElse) {
    const std::string folder = FreshFolder();
    const std::string path = folder + "/out.dat";
    WriteFile(path, "old");
    std::string error;
    EXPECT_TRUE(safewrite::replaceFile(path, "new bytes", 9, &error)) << error;
    EXPECT_EQ(readText(path), "new bytes");
    // Zero bytes is a valid content: the file must end up empty, not keep "new bytes". This call
    // also passes no error string, so the helper has to work without one.
    EXPECT_TRUE(safewrite::replaceFile(path, "", 0));
    EXPECT_EQ(readText(path), "");
    EXPECT_EQ(leftovers(folder, {"out.dat"}), std::vector<std::string>{});
}

TEST(SafeWrite, NeverWritesThroughALink) {
    const std::string folder = FreshFolder();
    const std::string path = folder + "/out.dat";
    WriteFile(folder + "/victim", "precious");
    // Link targets are relative, so both links lead to `victim` in the same folder. One sits at a
    // predictable temporary name, the other at the destination itself; writing through either
    // would change the victim's text.
    fs::create_symlink("victim", path + ".part");
    fs::create_symlink("victim", path);
    for (int i = 0; i < 20; ++i)  // fresh names every time, never the planted one
        ASSERT_TRUE(safewrite::replaceFile(path, "new", 3));
    EXPECT_EQ(readText(folder + "/victim"), "precious");
    // `symlink_status` looks at the entry without following it. A plain `is_regular_file(path)`
    // would also pass if the link to `victim` were still there, so it could not show that the
    // rename replaced the link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(readText(path), "new");
    EXPECT_TRUE(fs::is_symlink(path + ".part"));
}

TEST(SafeWrite, FailureKeepsTheDestinationAndNamesTheCause) {
    const std::string folder = FreshFolder();
    std::string error;
    // The parent folder is missing, so no temporary file can be created and the system's own
    // reason has to reach the caller.
    EXPECT_FALSE(safewrite::replaceFile(folder + "/missing/out.dat", "x", 1, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    fs::create_directories(folder + "/taken");
    // A file cannot be renamed over a folder, so this attempt fails at the last step, when the new
    // content is already written. That makes the final leftovers check meaningful: the temporary
    // file has to be removed on this path too.
    EXPECT_FALSE(safewrite::replaceFile(folder + "/taken", "x", 1, &error));
    EXPECT_NE(error.find("cannot rename into place"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(folder + "/taken"));
    EXPECT_FALSE(safewrite::replaceFile("", "x", 1, &error));
    EXPECT_EQ(leftovers(folder, {"taken"}), std::vector<std::string>{});
}

TEST(SafeWrite, StagedFilesAppearOnlyWhenCommitted) {
    const std::string folder = FreshFolder();
    const std::string a = folder + "/a.dat", b = folder + "/b.dat";
    WriteFile(a, "old a");
    {
        // Both files are staged before either is committed. The inner scope ends their lifetime
        // before the last checks, so the destructor of `second` has to remove its temporary file
        // while `a.dat` keeps the committed text.
        safewrite::StagedFile first, second;
        ASSERT_TRUE(first.stage(a, "new a", 5));
        ASSERT_TRUE(second.stage(b, "new b", 5));
        EXPECT_EQ(readText(a), "old a") << "staging leaves the destination as it was";
        EXPECT_FALSE(fs::exists(b));
        EXPECT_TRUE(first.commit());
        EXPECT_EQ(readText(a), "new a");
        EXPECT_FALSE(first.commit()) << "a committed file is not committed twice";
    }  // `second` goes uncommitted
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(leftovers(folder, {"a.dat"}), std::vector<std::string>{});
}

TEST(SafeWrite, TellsWhichPathsNameOneFile) {
    const std::string folder = fs::absolute(FreshFolder()).string();
    WriteFile(folder + "/file", "x");
    WriteFile(folder + "/other", "y");
    // A hard link is a second directory entry for the same inode, whereas the symbolic link below
    // is a file of its own that leads to `file`.
    fs::create_hard_link(folder + "/file", folder + "/hard");
    fs::create_symlink("file", folder + "/link");
    fs::create_directories(folder + "/sub");
    fs::create_directory_symlink("sub", folder + "/subLink");
    // `sameFile` asks whether both paths reach the same content, `sameEntry` whether they are the
    // same name in the same folder. So `file` and `hard` give true and false: replacing one by
    // rename would leave the other as it was. Names that don't exist yet still need an answer,
    // which has to come from resolving their folder, since there is no inode to compare.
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
    for (const auto& c : cases) {
        EXPECT_EQ(safewrite::sameFile(c.a, c.b), c.sameFile) << c.a << " / " << c.b;
        EXPECT_EQ(safewrite::sameEntry(c.a, c.b), c.sameEntry) << c.a << " / " << c.b;
    }
}

TEST(SafeWrite, DiscardsOutputsButNeverFoldersOrLinkTargets) {
    const std::string folder = FreshFolder();
    WriteFile(folder + "/out", "old");
    WriteFile(folder + "/victim", "precious");
    fs::create_symlink("victim", folder + "/link");
    fs::create_directories(folder + "/dir");
    EXPECT_TRUE(safewrite::discardOutput(folder + "/out"));
    EXPECT_FALSE(fs::exists(folder + "/out"));
    EXPECT_TRUE(safewrite::discardOutput(folder + "/link"));
    EXPECT_FALSE(fs::is_symlink(folder + "/link"));
    EXPECT_EQ(readText(folder + "/victim"), "precious");
    // True does not mean that something was removed: a folder is left standing and still counts as
    // success.
    EXPECT_TRUE(safewrite::discardOutput(folder + "/dir"));
    EXPECT_TRUE(fs::is_directory(folder + "/dir"));
    EXPECT_TRUE(safewrite::discardOutput(folder + "/never/there"));
    // `victim` is a regular file, so nothing can exist below it. Like the missing folder above,
    // this counts as nothing to discard, not as a failure.
    EXPECT_TRUE(safewrite::discardOutput(folder + "/victim/below"));
}

// The archive's mode: a name that is taken in any way stays as it was, and nothing of the
// attempt is left behind.
TEST(SafeWrite, CreatesOnlyWhereTheNameIsFree) {
    const std::string folder = FreshFolder();
    WriteFile(folder + "/victim", "precious");
    WriteFile(folder + "/file", "kept");
    fs::create_symlink("victim", folder + "/link");
    // `fs::exists` follows links and would report this name as absent. The entry itself still
    // occupies the name, so creation has to be refused.
    fs::create_symlink("nowhere", folder + "/dangling");
    fs::create_directories(folder + "/dir");
    struct {
        const char* name;
        bool created;
    } cases[] = {
        {"new", true}, {"file", false}, {"link", false}, {"dangling", false}, {"dir", false}};
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name;
        std::string error;
        bool existed = !c.created;
        EXPECT_EQ(safewrite::createFile(path, "fresh", 5, &error, 0666, &existed), c.created)
            << c.name;
        EXPECT_EQ(existed, !c.created) << c.name;
        if (c.created) {
            EXPECT_EQ(readText(path), "fresh");
        } else {
            EXPECT_NE(error.find("exists already"), std::string::npos) << c.name << ": " << error;
        }
    }
    EXPECT_EQ(readText(folder + "/file"), "kept");
    EXPECT_EQ(readText(folder + "/victim"), "precious");
    EXPECT_TRUE(fs::is_symlink(folder + "/link"));
    EXPECT_TRUE(fs::is_symlink(folder + "/dangling"));
    EXPECT_FALSE(fs::exists(folder + "/nowhere")) << "a dangling link is not written through";
    EXPECT_TRUE(fs::is_directory(folder + "/dir"));
    // "new" is in the list because the first case created it; any further name would be a
    // temporary file of one of the four refused attempts.
    EXPECT_EQ(leftovers(folder, {"victim", "file", "link", "dangling", "dir", "new"}),
              std::vector<std::string>{});
    // A staged file committed this way, and the failure that names no taken name.
    safewrite::StagedFile staged;
    ASSERT_TRUE(staged.stage(folder + "/staged", "s", 1));
    EXPECT_TRUE(staged.commitNew()) << staged.error();
    EXPECT_FALSE(staged.commitNew()) << "a committed file is not committed twice";
    std::string error;
    // Starts as true so that the check below passes only if the call itself sets it to false. A
    // missing folder is a failure, but not one caused by a taken name.
    bool existed = true;
    EXPECT_FALSE(safewrite::createFile(folder + "/missing/out", "x", 1, &error, 0666, &existed));
    EXPECT_FALSE(existed);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(SafeWrite, OfWritersRacingForOneNameExactlyOneWins) {
    const std::string folder = FreshFolder();
    const std::string path = folder + "/run.json";
    std::atomic<int> winners{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        // `i` is copied because the loop goes on changing it. The path and the counter are shared
        // by reference and stay alive until the joins below.
        writers.emplace_back([&, i] {
            const std::string content = "writer " + std::to_string(i);
            if (safewrite::createFile(path, content.data(), content.size()))
                ++winners;
        });
    }
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(winners, 1);
    // `rfind` with position 0 can match only at the start, so this is a prefix test. Which of the
    // eight writers won is left open.
    EXPECT_EQ(readText(path).rfind("writer ", 0), 0u);
    // The seven losers must have removed their temporary files as well.
    EXPECT_EQ(leftovers(folder, {"run.json"}), std::vector<std::string>{});
}

TEST(SafeWrite, GivesTheFileThePermissionsAskedFor) {
    const std::string folder = FreshFolder();
    for (const unsigned mode : {0600u, 0640u, 0644u}) {
        // The mode is printed in decimal, so 0600 gives the name "mode384"; each mode gets a free
        // name, as `createFile` needs.
        const std::string path = folder + "/mode" + std::to_string(mode);
        ASSERT_TRUE(safewrite::createFile(path, "x", 1, nullptr, mode));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The umask may take bits away, never add them.
        EXPECT_EQ(st.st_mode & 0777 & ~mode, 0u) << path;
        // The owner's read and write bits are in all three modes, and this expects a umask that
        // leaves them alone.
        EXPECT_EQ(st.st_mode & 0600, 0600u) << path;
        safewrite::StagedFile staged;
        // The rename brings in a new file with its own permissions instead of reusing the old one,
        // so the staged route has to apply the mode itself and is checked separately. For 0640,
        // any bit of 0137 in the result fails the check.
        ASSERT_TRUE(staged.stage(path, "y", 1, mode));
        ASSERT_TRUE(staged.commit());
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~mode, 0u) << path;
    }
}

}  // namespace
