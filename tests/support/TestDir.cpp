/*
 * Gives each test its own temporary folder, kept as a canonical path, with helpers that make
 * files, folders and links under it and read, stat or list paths; most of them throw
 * std::runtime_error on failure. Paths are joined as plain text, without normalising.
 */
#include "tests/support/TestDir.h"

#include <QDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TestDir::TestDir()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    // The canonical path has any links in the temporary location resolved, so paths built from it
    // compare equal to resolved paths.
    m_path = QDir(m_dir.path()).canonicalPath().toStdString();
}

std::string TestDir::pathOf(std::string_view relative) const
{
    return m_path + "/" + std::string(relative);
}

std::string TestDir::makeFile(std::string_view relative, std::string_view contents) const
{
    const std::string path = pathOf(relative);
    // pathOf always puts a slash in, so slash is never npos. The parent folders are everything
    // before it, and a failed mkpath shows up as writeFile's exception.
    const auto slash = path.rfind('/');
    QDir().mkpath(QString::fromStdString(path.substr(0, slash)));
    writeFile(path, contents);
    return path;
}

std::string TestDir::makeFile(std::string_view relative, std::string_view contents, timespec accessed,
                              timespec modified) const
{
    const std::string path = makeFile(relative, contents);
    setTimes(path, accessed, modified);
    return path;
}

void TestDir::writeFile(const std::string& path, std::string_view contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

struct stat TestDir::statOf(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path);
    return status;
}

void TestDir::setTimes(const std::string& path, timespec accessed, timespec modified)
{
    const timespec times[2] = {accessed, modified};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the times of " + path);
}

std::string TestDir::makeFolder(std::string_view relative) const
{
    const std::string path = pathOf(relative);
    if (!QDir().mkpath(QString::fromStdString(path)))
        throw std::runtime_error("cannot make " + path);
    return path;
}

std::string TestDir::makeLink(std::string_view relative, std::string_view target) const
{
    const std::string path = pathOf(relative);
    // The target is stored as given, so a relative one resolves from the link's own folder; an
    // existing path makes symlink fail and throw.
    if (::symlink(std::string(target).c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot link " + path);
    return path;
}

std::string TestDir::readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> TestDir::namesIn(const std::string& folder)
{
    std::set<std::string> names;
    // The error_code overload makes a missing or unreadable folder yield an empty set instead of
    // throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

std::string TestDir::listing(const std::string& folder)
{
    std::string joined;
    for (const std::string& name : namesIn(folder))
        joined += name + " ";
    return joined;
}

std::string TestDir::randomBytes(std::size_t size, unsigned seed)
{
    // mt19937's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
    // platform; each byte keeps the low 8 bits of one 32-bit draw.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}
