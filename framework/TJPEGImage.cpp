#include "framework/TJPEGImage.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

namespace {

// Far beyond the logo; a header claiming more is refused before anything is
// allocated for it.
constexpr JDIMENSION largestJpegSide = 16384;

int decodeCount = 0;

// libjpeg reports errors through a callback that must not return. It jumps
// back to the call that started the work, with the message kept here; its
// warnings mean corrupt data and are treated the same way.
struct ErrorManager {
    jpeg_error_mgr fields;
    std::jmp_buf resume;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void failDecoding(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->resume, 1);
}

void reportMessage(j_common_ptr info, int level)
{
    if (level < 0)
        failDecoding(info);
}

struct Decoder {
    jpeg_decompress_struct info;
    ErrorManager errors;
};

// Ends a decompression that libjpeg itself did not refuse, with why.
bool refuse(Decoder& decoder, const char* why)
{
    std::snprintf(decoder.errors.message, sizeof decoder.errors.message, "%s", why);
    jpeg_destroy_decompress(&decoder.info);
    return false;
}

// Reads the header of data, and when target is given the pixels into it.
// Returns false with the message in decoder's error manager. Nothing with a
// destructor may live in this frame across a libjpeg call, since an error
// leaves it by longjmp.
bool decompress(Decoder& decoder, const QByteArray& data, int& width, int& height, QImage* target)
{
    jpeg_decompress_struct& info = decoder.info;
    info.err = jpeg_std_error(&decoder.errors.fields);
    decoder.errors.fields.error_exit = failDecoding;
    decoder.errors.fields.emit_message = reportMessage;
    decoder.errors.message[0] = '\0';
    if (setjmp(decoder.errors.resume) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        return refuse(decoder, "the file holds no image");
    }
    if (info.image_width > largestJpegSide || info.image_height > largestJpegSide) {
        return refuse(decoder, "the image is too large");
    }
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr
        && info.jpeg_color_space != JCS_RGB) {
        return refuse(decoder, "only grey, YCbCr and RGB images are supported");
    }
    width = int(info.image_width);
    height = int(info.image_height);
    if (target != nullptr) {
        // Qt's 32-bit pixel is one native-endian word 0xffRRGGBB.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        info.out_color_space = JCS_EXT_BGRX;
#else
        info.out_color_space = JCS_EXT_XRGB;
#endif
        *target = QImage(width, height, QImage::Format_RGB32);
        if (target->isNull()) {
            return refuse(decoder, "no memory for the pixels");
        }
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = target->scanLine(int(info.output_scanline));
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

TJPEGImage::TJPEGImage(const QByteArray& data)
    : m_data(data)
{
    Decoder decoder;
    if (!decompress(decoder, m_data, m_width, m_height, nullptr))
        throw std::runtime_error(std::string("JPEG error: ") + decoder.errors.message);
}

int TJPEGImage::Width() const
{
    return m_width;
}

int TJPEGImage::Height() const
{
    return m_height;
}

const QImage& TJPEGImage::Pixels() const
{
    if (!m_decoded)
        decode();
    return m_pixels;
}

void TJPEGImage::decode() const
{
    m_decoded = true;
    ++decodeCount;
    Decoder decoder;
    int width = 0;
    int height = 0;
    QImage pixels;
    if (!decompress(decoder, m_data, width, height, &pixels)) {
        // A warning in Qt's message log, like every line of the framework.
        qWarning("JPEG error: %s", decoder.errors.message);
        return;
    }
    m_pixels = std::move(pixels);
    m_data = QByteArray();
}

int TJPEGImage::DecodeCount()
{
    return decodeCount;
}
