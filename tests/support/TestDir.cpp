#include "tests/support/TestDir.h"

#include <QDir>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

TestDir::TestDir()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    m_path = QDir(m_dir.path()).canonicalPath().toStdString();
}

std::string TestDir::pathOf(std::string_view relative) const
{
    return m_path + "/" + std::string(relative);
}

std::string TestDir::makeFile(std::string_view relative, std::string_view contents) const
{
    const std::string path = pathOf(relative);
    const auto slash = path.rfind('/');
    QDir().mkpath(QString::fromStdString(path.substr(0, slash)));
    writeFile(path, contents);
    return path;
}

void TestDir::writeFile(const std::string& path, std::string_view contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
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
