#pragma once

#include <string>

// Where a test finds the tree it was built from and the programs of its build. The two folders
// live in one object file rather than on every test's compile line, so that the rest of a test
// build is the same wherever the tree is checked out and a compiler cache can serve it to any
// checkout.
namespace buildpaths {

// The source tree, without a trailing slash: the theme, the self-test set, the suppressions.
const std::string& SourceDir();

// The build folder, without a trailing slash: its bin/ holds the programs a test starts.
const std::string& BinaryDir();

}  // namespace buildpaths
