#pragma once
// Scans the program's sources for calls that one helper alone may make.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace kro_source_scan {

// "path:line: text" of every line of src/ (.h and .cpp) that matches call,
// leaving out comment lines, files for which allowed(relative path) holds
// and lines for which skip(line) holds.
template <class Allowed, class Skip>
std::vector<std::string> lines_calling(const std::regex &call, Allowed allowed, Skip skip)
{
    namespace fs = std::filesystem;
    const fs::path src = fs::path(KRO_SOURCE_DIR) / "src";
    std::vector<std::string> found;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        if (allowed(relative))
            continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const size_t first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line.compare(first, 2, "//") == 0)
                continue;
            if (std::regex_search(line, call) && !skip(line))
                found.push_back(relative + ":" + std::to_string(number) + ": " + line);
        }
    }
    return found;
}

}  // namespace kro_source_scan
