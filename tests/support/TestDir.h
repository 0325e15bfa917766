#pragma once

#include <QTemporaryDir>

#include <ctime>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>

// A temporary folder that holds exactly the files a test makes in it, and is
// removed with everything inside when the test ends.
class TestDir {
public:
    TestDir();

    // The folder's native path, without a trailing slash.
    const std::string& path() const { return m_path; }
    std::string pathOf(std::string_view relative) const;

    // Writes a file (its folders are made as needed) and returns its native path.
    std::string makeFile(std::string_view relative, std::string_view contents = {}) const;
    // The same, and the file is given these access and modification times.
    std::string makeFile(std::string_view relative, std::string_view contents, timespec accessed,
                         timespec modified) const;
    std::string makeFolder(std::string_view relative) const;
    std::string makeLink(std::string_view relative, std::string_view target) const;

    static void writeFile(const std::string& path, std::string_view contents);
    // The status of the path itself, a link's and not its target's; throws when there is none.
    static struct stat statOf(const std::string& path);
    // Sets the access and modification times of the path itself, a link's and not its target's.
    static void setTimes(const std::string& path, timespec accessed, timespec modified);
    static std::string readFile(const std::string& path);
    // The names in a folder, in byte order; a folder that cannot be read holds none.
    static std::set<std::string> namesIn(const std::string& folder);
    // The same names, each followed by a blank, for a test's messages.
    static std::string listing(const std::string& folder);
    // The same bytes for the same size and seed, run after run.
    static std::string randomBytes(std::size_t size, unsigned seed);

private:
    QTemporaryDir m_dir;
    std::string m_path;
};
