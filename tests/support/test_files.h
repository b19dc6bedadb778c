// A test's own folders and files, in the scratch folder its program runs in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_text.h"

namespace ocutest {

// A new empty folder named `prefix` and the running test's "Suite.Name" (a parameterised test's
// '/' made '_'), in the working folder; whatever had that name is removed first. The name is
// relative, as given; fs::absolute() of it where the test changes folder or hands it on.
inline std::string FreshFolder(const std::string& prefix = "") {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + test->test_suite_name() + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::filesystem::remove_all(name);
    std::filesystem::create_directories(name);
    return name;
}

// `bytes` as the whole content of the file at `path`; a file that cannot be written fails the
// test.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

}  // namespace ocutest
