// The whole content of a file the test made or the code under test wrote
// (empty when there is none).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pellix::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pellix::test
