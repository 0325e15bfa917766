/*
 * Loads pictures by looking up the file's lower-cased extension in a process-wide table of
 * loaders. It reads the whole file through QFile, so resource paths work, and hands the bytes to
 * the loader. Each failing step throws std::runtime_error naming the path, and the picture changes
 * only once every step has succeeded. SetGraphic is the one place the graphic changes and the
 * change callback runs; LoadFromFile and Assign both go through it.
 */
#include "framework/TPicture.h"

#include "framework/TBitmap.h"
#include "framework/TJPEGImage.h"

#include <QFile>

#include <map>
#include <stdexcept>

namespace {

struct FileFormat {
    std::string description;
    TPicture::TGraphicLoader load;
};

// Only 'A' to 'Z' change; every other byte, UTF-8 ones included, stays as it is.
std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// The formats by lower-case extension. The built-in ones are in place before
// anything can ask for them, so every layout that names a bitmap or a JPEG
// file can be read, whichever window is created first.
std::map<std::string, FileFormat>& fileFormats()
{
    // Built on first use, which C++ makes thread-safe; RegisterFileFormat can later replace these
    // entries.
    static std::map<std::string, FileFormat> formats = [] {
        std::map<std::string, FileFormat> builtIn;
        const TPicture::TGraphicLoader loadBitmap
            = [](const QByteArray& data) { return std::make_shared<TBitmap>(data); };
        const TPicture::TGraphicLoader loadJpeg
            = [](const QByteArray& data) { return std::make_shared<TJPEGImage>(data); };
        builtIn["bmp"] = {"Bitmaps", loadBitmap};
        builtIn["jpeg"] = {"JPEG Image File", loadJpeg};
        builtIn["jpg"] = {"JPEG Image File", loadJpeg};
        return builtIn;
    }();
    return formats;
}

// The extension of the path's last component, without the dot; empty when it has none.
std::string extensionOf(const std::string& path)
{
    // "pics.d/logo" gives dot 4 before slash 6, so no extension; "logo.JPG" gives "jpg"; "logo."
    // gives an empty text, which no format matches.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return lowerAscii(path.substr(dot + 1));
}

} // namespace

void TPicture::LoadFromFile(const std::string& path)
{
    const std::string extension = extensionOf(path);
    const auto format = fileFormats().find(extension);
    // An unknown extension fails before the file is opened.
    if (format == fileFormats().end())
        throw std::runtime_error("Unknown picture file extension (." + extension + ")");
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open picture file \"" + path + "\": " + file.errorString().toStdString());
    const QByteArray data = file.readAll();
    // readAll returns whatever it got, so a read error is found only through error().
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("Cannot read picture file \"" + path + "\": " + file.errorString().toStdString());
    std::shared_ptr<const TGraphic> graphic;
    try {
        // A loader's own exception is thrown again as runtime_error with the path added.
        graphic = format->second.load(data);
    } catch (const std::exception& e) {
        throw std::runtime_error("Picture file \"" + path + "\": " + e.what());
    }
    if (graphic == nullptr)
        throw std::runtime_error("Picture file \"" + path + "\" holds no picture");
    SetGraphic(std::move(graphic));
}

void TPicture::Assign(const TPicture& other)
{
    SetGraphic(other.m_graphic);
}

void TPicture::SetGraphic(std::shared_ptr<const TGraphic> graphic)
{
    // The same pointer changes nothing and runs no callback, so assigning a picture to itself is
    // quiet.
    if (m_graphic == graphic)
        return;
    m_graphic = std::move(graphic);
    if (m_onChange)
        m_onChange();
}

int TPicture::Width() const
{
    return m_graphic == nullptr ? 0 : m_graphic->Width();
}

int TPicture::Height() const
{
    return m_graphic == nullptr ? 0 : m_graphic->Height();
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description, TGraphicLoader load)
{
    // An extension already present gets the new description and loader.
    fileFormats()[lowerAscii(extension)] = {description, std::move(load)};
}

std::string TPicture::FileFormatDescription(const std::string& extension)
{
    const auto format = fileFormats().find(lowerAscii(extension));
    return format == fileFormats().end() ? std::string() : format->second.description;
}
