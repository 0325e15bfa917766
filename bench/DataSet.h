#pragma once

#include <cstddef>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// One set of source files the benchmarks copy: files of bytes each, the same
// pseudo-random data in each but for its first byte, so that no two are equal.
struct DataSet {
    const char* label;
    int files;
    std::size_t bytes;

    // Writes the set into folder as IMG_0.jpg, IMG_1.jpg, ... and returns their names.
    std::vector<std::string> makeSources(const std::string& folder) const
    {
        std::vector<std::string> names;
        std::vector<char> data(bytes);
        std::mt19937 random(7);
        for (auto& byte : data)
            byte = static_cast<char>(random());
        for (int i = 0; i < files; ++i) {
            names.push_back("IMG_" + std::to_string(i) + ".jpg");
            data[0] = static_cast<char>(i);
            std::ofstream(folder + "/" + names.back(), std::ios::binary)
                .write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        return names;
    }
};
