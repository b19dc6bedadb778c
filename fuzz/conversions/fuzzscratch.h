// A private scratch folder per fuzzing process, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzscratch {

inline const std::string& folder(const char* harness) {
    static const std::string path = [harness] {
        std::string p = (std::filesystem::temp_directory_path() /
                         (std::string("ocu_") + harness + "_" + std::to_string(::getpid())))
                            .string();
        std::filesystem::create_directories(p);
        static std::string removeAtExit;
        removeAtExit = p;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return p;
    }();
    return path;
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

inline std::string readFile(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
            bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

inline bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Whether a temporary file of a writer ("<name>.part-<letters>") is left in `folder`.
inline bool temporaryLeft(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".part-") != std::string::npos)
            return true;
    }
    return false;
}

// A broken promise of the code under test: let the fuzzer keep the input.
inline void require(bool holds) {
    if (!holds)
        __builtin_trap();
}

}  // namespace fuzzscratch
