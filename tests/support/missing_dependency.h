#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// A test that cannot run for want of something the machine lacks (PostgreSQL's programs, network
// namespaces, a display) skips with the reason on a developer's machine. Under CI=true it fails
// instead: CI installs everything the tests need, so a skip there hides a missing install step.
namespace ocutest {

inline bool everyDependencyRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace ocutest

// Use as a statement in a test body or SetUp; `reason` names what is missing and what brings it.
#define OCU_SKIP_FOR_MISSING(reason)                                                          \
    do {                                                                                      \
        if (::ocutest::everyDependencyRequired())                                             \
            GTEST_FAIL() << "missing under CI=true, where everything the tests need must be " \
                            "installed: "                                                     \
                         << (reason);                                                         \
        else                                                                                  \
            GTEST_SKIP() << (reason);                                                         \
    } while (false)
