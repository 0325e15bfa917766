/*
 * Tests the picture classes against Qt's own image readers and against damaged input: TBitmap,
 * PngImage::decode, Glyph and TJPEGImage must give the same pixels as QImage for good files and
 * throw std::runtime_error for broken ones. Test BMPs are built in memory by makeBmp, which writes
 * the standard 54-byte BMP headers through putU32 and putU16. Broken variants are copies with one
 * header field rewritten by patched or patched16. The TPicture tests cover loading by file
 * extension, the format registry, keeping the old graphic when a load fails, change notifications,
 * and one graphic shared between assigned pictures.
 */
#include "framework/Glyph.h"
#include "framework/PngImage.h"
#include "framework/TBitmap.h"
#include "framework/TJPEGImage.h"
#include "framework/TPicture.h"
#include "tests/support/MessageLog.h"
#include "tests/support/TestDir.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTest>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Builds a path under resources/window of the source tree named by the TARVEK_SOURCE_DIR
// environment variable; if that is unset, the path starts at /resources.
QString windowPicture(const char* name)
{
    return qEnvironmentVariable("TARVEK_SOURCE_DIR") + QStringLiteral("/resources/window/") + QLatin1String(name);
}

QByteArray readWindowPicture(const char* name)
{
    QFile file(windowPicture(name));
    // A missing resource ends the whole test process through qFatal instead of failing a single
    // test row.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

void putU32(QByteArray& data, int at, std::uint32_t value)
{
    // Writes the value little-endian, as BMP headers store it: 54 becomes the bytes 36 00 00 00 in
    // hex.
    for (int i = 0; i < 4; ++i)
        data[at + i] = char(value >> (8 * i) & 0xff);
}

void putU16(QByteArray& data, int at, std::uint16_t value)
{
    // Low byte first, the same order putU32 uses.
    data[at] = char(value & 0xff);
    data[at + 1] = char(value >> 8);
}

// A 24-bit BMP of the given pixels (top row first); a negative height stores
// the rows top-down.
QByteArray makeBmp(int width, int height, const std::vector<QRgb>& pixels)
{
    // The sign of height only chooses the storage order; the row count is its absolute value.
    const int rows = height < 0 ? -height : height;
    // Each stored row is padded to a multiple of 4 bytes: width 3 gives 9 pixel bytes, rounded up
    // to a stride of 12.
    const int stride = (width * 3 + 3) / 4 * 4;
    // The 54 bytes hold the 14-byte file header and the 40-byte info header; everything starts
    // zeroed, so compression at offset 30 stays 0 (uncompressed) and padding bytes are 0.
    QByteArray data(54 + stride * rows, '\0');
    data[0] = 'B';
    data[1] = 'M';
    // Offset 2 holds the whole file size, 10 the offset of the pixel data and 14 the size of the
    // info header.
    putU32(data, 2, std::uint32_t(data.size()));
    putU32(data, 10, 54);
    putU32(data, 14, 40);
    putU32(data, 18, std::uint32_t(width));
    // Height is written as its signed value, so -2 is stored as 0xfffffffe, which BMP readers take
    // as a top-down image.
    putU32(data, 22, std::uint32_t(height));
    // One colour plane and 24 bits per pixel.
    putU16(data, 26, 1);
    putU16(data, 28, 24);
    for (int row = 0; row < rows; ++row) {
        // A bottom-up file stores the top picture row last: with 2 rows, picture row 0 goes to
        // stored row 1.
        const int storedRow = height < 0 ? row : rows - 1 - row;
        for (int column = 0; column < width; ++column) {
            const QRgb pixel = pixels[std::size_t(row * width + column)];
            const int at = 54 + storedRow * stride + column * 3;
            // Each pixel is stored as blue, green, red.
            data[at] = char(qBlue(pixel));
            data[at + 1] = char(qGreen(pixel));
            data[at + 2] = char(qRed(pixel));
        }
    }
    return data;
}

// Three columns, so every row carries three bytes of padding.
const std::vector<QRgb> sixPixels
    = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(10, 20, 30), qRgb(255, 255, 255), qRgb(1, 2, 3)};

// Takes data by value, so each test row gets its own copy with one 32-bit field rewritten while
// the original stays intact.
QByteArray patched(QByteArray data, int at, std::uint32_t value)
{
    putU32(data, at, value);
    return data;
}

QByteArray patched16(QByteArray data, int at, std::uint16_t value)
{
    putU16(data, at, value);
    return data;
}

// True when every channel lies within 12 of the expected value; used for pixels of the decoded
// JPEG logo.
bool near(QRgb pixel, int red, int green, int blue)
{
    constexpr int slack = 12;
    return std::abs(qRed(pixel) - red) <= slack && std::abs(qGreen(pixel) - green) <= slack
        && std::abs(qBlue(pixel) - blue) <= slack;
}

} // namespace

class TestPicture : public QObject {
    Q_OBJECT

private slots:
    void bitmapLooksMatchQtsReader_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("normal look") << QStringLiteral("button-normal.bmp");
        QTest::newRow("pressed look") << QStringLiteral("button-pressed.bmp");
    }

    // Each row reads the same file twice, as bytes for TBitmap and by path for QImage; the
    // reference is converted to RGB32 so both images have the same format.
    void bitmapLooksMatchQtsReader()
    {
        QFETCH(QString, name);
        const TBitmap bitmap(readWindowPicture(qPrintable(name)));
        QCOMPARE(bitmap.Width(), 120);
        QCOMPARE(bitmap.Height(), 29);
        const QImage reference = QImage(windowPicture(qPrintable(name))).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!reference.isNull());
        QCOMPARE(bitmap.Pixels(), reference);
        // Row 28 is the bottom row of the 29-row picture, so this pins the bottom-left pixel and
        // catches a reader that flips the rows.
        QCOMPARE(bitmap.Pixels().pixel(0, 28), qRgb(255, 255, 255));
    }

    void bitmapRowOrder_data()
    {
        QTest::addColumn<int>("storedHeight");
        QTest::newRow("bottom-up") << 2;
        QTest::newRow("top-down") << -2;
    }

    void bitmapRowOrder()
    {
        QFETCH(int, storedHeight);
        // Both rows describe the same 3 by 2 picture; only the sign of the stored height, and so
        // the row order in the file, differs, and the pixels must match sixPixels either way.
        const TBitmap bitmap(makeBmp(3, storedHeight, sixPixels));
        QCOMPARE(bitmap.Width(), 3);
        QCOMPARE(bitmap.Height(), 2);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 3; ++column)
                QCOMPARE(bitmap.Pixels().pixel(column, row), sixPixels[std::size_t(row * 3 + column)]);
        }
    }

    void badBitmapRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Most broken cases are this 78-byte file (54 header bytes plus 2 rows of 12) with one
        // field rewritten.
        const QByteArray good = makeBmp(3, 2, sixPixels);
        const QByteArray look = readWindowPicture("button-normal.bmp");
        QTest::newRow("empty") << QByteArray();
        // 40 bytes end inside the 40-byte info header that starts at byte 14.
        QTest::newRow("cut inside the headers") << good.left(40);
        QTest::newRow("look short of its last byte") << look.chopped(1);
        // 0x4d42 is 'B','M' stored little-endian; adding one turns the first byte into 'C'.
        QTest::newRow("no BM signature") << patched16(good, 0, 0x4d42 + 1);
        // Offset 28 is the bits-per-pixel field; makeBmp writes 24 there.
        QTest::newRow("8 bits per pixel") << patched16(good, 28, 8);
        QTest::newRow("32 bits per pixel") << patched16(good, 28, 32);
        // Offset 30 is the compression field: 1 means 8-bit run-length encoding, 3 means bit
        // fields.
        QTest::newRow("run-length compressed") << patched(good, 30, 1);
        QTest::newRow("bit fields") << patched(good, 30, 3);
        // Offset 14 is the info header size; 124 is that of a version 5 header, while the data
        // still holds a 40-byte one.
        QTest::newRow("version 5 header") << patched(good, 14, 124);
        QTest::newRow("two planes") << patched16(good, 26, 2);
        QTest::newRow("zero width") << patched(good, 18, 0);
        // -3 stored in the unsigned field reads back as a negative width.
        QTest::newRow("negative width") << patched(good, 18, std::uint32_t(-3));
        QTest::newRow("zero height") << patched(good, 22, 0);
        // 0x80000000 is the most negative 32-bit height; its absolute value does not fit in an
        // int.
        QTest::newRow("most negative height") << patched(good, 22, 0x80000000u);
        QTest::newRow("huge width, small file") << patched(good, 18, 0x7fffffffu);
        // 0x55555556 pixels times 3 bytes is 0x100000002, which wraps to 2 in 32 bits, so a row
        // size computed in 32 bits would look tiny.
        QTest::newRow("width whose rows overflow 32 bits") << patched(good, 18, 0x55555556u);
        // A million rows of 12 bytes would need about 12 MB from a 78-byte file.
        QTest::newRow("huge height, small file") << patched(good, 22, 1000000);
        // The pixel offset moves to 68, leaving 10 bytes where 24 are needed.
        QTest::newRow("pixels past the end") << patched(good, 10, std::uint32_t(good.size() - 10));
        QTest::newRow("pixel offset beyond the file") << patched(good, 10, 0xffffffffu);
        // Offset 20 points inside the headers, before their 54 bytes end.
        QTest::newRow("pixel offset inside the headers") << patched(good, 10, 20);
    }

    void badBitmapRefused()
    {
        QFETCH(QByteArray, data);
        // The braces build a temporary TBitmap; the row passes only if that construction throws
        // std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TBitmap{data});
    }

    // The program icon, and pictures that Qt writes with its filters of
    // choice, with and without alpha: pixel for pixel as Qt's own reader has them.
    void pngMatchesQtsReader_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("the program icon") << readWindowPicture("mainicon.png");
        // Builds one opaque RGB32 and one ARGB32 picture of 37 by 23, with gradients in every
        // channel, and saves each through Qt's PNG writer.
        for (const bool alpha : {false, true}) {
            QImage picture(37, 23, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(x, y, qRgba(x * 7, y * 11, (x * y * 13) % 256, alpha ? (x + y) * 5 : 255));
            }
            QByteArray written;
            QBuffer buffer(&written);
            // The QBuffer writes straight into written, so after save the byte array holds the
            // whole PNG file.
            QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
            QTest::newRow(alpha ? "RGBA" : "RGB") << written;
        }
    }

    void pngMatchesQtsReader()
    {
        QFETCH(QByteArray, data);
        // Qt's decoding, converted to ARGB32, is the image PngImage::decode must equal.
        const QImage reference = QImage::fromData(data, "PNG").convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!reference.isNull());
        QCOMPARE(PngImage::decode(data), reference);
    }

    void badPngRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = readWindowPicture("mainicon.png");
        // A PNG starts with an 8-byte signature and then the IHDR chunk's 4-byte length and 4-byte
        // type; width and height fill bytes 16 to 23, so byte 24 is the bit depth, 25 the colour
        // type (3 means palette) and 28 the interlace method (1 means Adam7).
        QByteArray palette = good;
        palette[8 + 8 + 9] = 3;
        QByteArray sixteenBits = good;
        sixteenBits[8 + 8 + 8] = 16;
        QByteArray interlaced = good;
        interlaced[8 + 8 + 12] = 1;
        QByteArray damaged = good;
        // XOR with 0x55 flips four bits of the byte 20 bytes past the start of the IDAT tag.
        damaged[good.indexOf("IDAT") + 20] = char(damaged[good.indexOf("IDAT") + 20] ^ 0x55);
        QTest::newRow("empty") << QByteArray();
        // Dropping the first byte breaks the 8-byte signature.
        QTest::newRow("no signature") << good.mid(1);
        // The data ends 40 bytes after the IDAT tag, partway through the pixel data.
        QTest::newRow("cut inside the pixels") << good.left(good.indexOf("IDAT") + 40);
        // Cutting 4 bytes before the IEND tag also drops that chunk's length field, so the file
        // ends with the chunk before IEND.
        QTest::newRow("no end chunk") << good.left(good.indexOf("IEND") - 4);
        QTest::newRow("palette colours") << palette;
        QTest::newRow("16 bits per channel") << sixteenBits;
        QTest::newRow("interlaced") << interlaced;
        QTest::newRow("damaged pixels") << damaged;
    }

    void badPngRefused()
    {
        QFETCH(QByteArray, data);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, PngImage::decode(data));
    }

    // The folder and drive pictures, with a palette of 16 colours, and a
    // picture of another kind, which Qt reads: each as Qt's own reader has it,
    // its background keyed out.
    void glyphsMatchQtsReader_data()
    {
        QTest::addColumn<QString>("path");
        const QString source = qEnvironmentVariable("TARVEK_SOURCE_DIR");
        for (const char* name :
             {"FLOPPY", "HARD", "NETWORK", "CDROM", "RAM", "OPENFOLDER", "CURRENTFOLDER", "CLOSEDFOLDER"})
            QTest::newRow(name) << source + QStringLiteral("/resources/pictures/") + QLatin1String(name)
                    + QStringLiteral(".bmp");
        QTest::newRow("24 bits per pixel") << windowPicture("button-normal.bmp");
    }

    void glyphsMatchQtsReader()
    {
        QFETCH(QString, path);
        // Qt's image with TGraphic::keyedOut applied is the reference; both sides are brought to
        // ARGB32, so the keyed-out alpha is compared too.
        const QImage reference = TGraphic::keyedOut(QImage(path));
        QVERIFY(!reference.isNull());
        QCOMPARE(Glyph::fromResource(path).toImage().convertToFormat(QImage::Format_ARGB32),
                 reference.convertToFormat(QImage::Format_ARGB32));
    }

    void logoDecodesOnFirstUseOnly()
    {
        TPicture picture;
        // The .jpg extension makes the graphic a TJPEGImage, which the dynamic_cast below checks.
        picture.LoadFromFile(windowPicture("logo.jpg").toStdString());
        QCOMPARE(picture.Width(), 87);
        QCOMPARE(picture.Height(), 90);
        const auto* jpeg = dynamic_cast<const TJPEGImage*>(picture.Graphic());
        QVERIFY(jpeg != nullptr);

        // DecodeCount is static and shared by every TJPEGImage, so the test takes a starting value
        // instead of expecting zero.
        const int before = TJPEGImage::DecodeCount();
        QImage canvas(87, 90, QImage::Format_RGB32);
        for (int i = 0; i < 3; ++i) {
            // Before the first Draw nothing has decoded since the snapshot; the second and third
            // passes see exactly one decode, so the pixels decoded by the first Draw are reused.
            QCOMPARE(TJPEGImage::DecodeCount(), before + (i == 0 ? 0 : 1));
            // Each painter ends with its loop pass, before the next count check.
            QPainter painter(&canvas);
            jpeg->Draw(painter, 0, 0, false);
        }
        QCOMPARE(TJPEGImage::DecodeCount(), before + 1);
        // The decoded pixels stay held after drawing.
        QVERIFY(!jpeg->Pixels().isNull());

        // The frame, the light tile, and the red initial's core.
        QVERIFY(near(canvas.pixel(0, 0), 70, 70, 70));
        QVERIFY(near(canvas.pixel(86, 89), 70, 70, 70));
        QVERIFY(near(canvas.pixel(10, 10), 242, 242, 242));
        QVERIFY(near(canvas.pixel(40, 70), 246, 59, 42));
    }

    void corruptJpegRefused_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray logo = readWindowPicture("logo.jpg");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a bitmap") << readWindowPicture("button-normal.bmp");
        // Two bytes hold only the start-of-image marker.
        QTest::newRow("start of image only") << logo.left(2);
        // 100 bytes end inside the header segments.
        QTest::newRow("cut inside the header") << logo.left(100);
        QByteArray wrongMarker = logo;
        // Byte 1 is the second byte of the first marker; 0xd9 turns start of image (FF D8) into
        // end of image (FF D9).
        wrongMarker[1] = char(0xd9);
        QTest::newRow("end marker first") << wrongMarker;
    }

    void corruptJpegRefused()
    {
        QFETCH(QByteArray, data);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TJPEGImage{data});
    }

    void jpegCorruptAfterItsHeaderDrawsNothing()
    {
        const QByteArray logo = readWindowPicture("logo.jpg");
        // Half the logo still holds the whole header, so construction succeeds and Width is known;
        // decoding fails only when Draw first needs the pixels.
        const TJPEGImage jpeg(logo.left(logo.size() / 2));
        QCOMPARE(jpeg.Width(), 87);

        const int before = TJPEGImage::DecodeCount();
        QImage canvas(87, 90, QImage::Format_RGB32);
        // The blue fill lets the final check show that the failed draws painted nothing.
        canvas.fill(Qt::blue);
        QStringList taken;
        {
            // The log collects Qt messages while it exists; taken() is read inside this block,
            // before the log ends.
            const MessageLog log;
            for (int i = 0; i < 2; ++i) {
                QPainter painter(&canvas);
                jpeg.Draw(painter, 0, 0, false);
            }
            taken = log.taken();
        }
        // Two draws but one decode: the failure is remembered and decoding is not tried again.
        QCOMPARE(TJPEGImage::DecodeCount(), before + 1);
        // The failed decoding is told once, as a warning in Qt's message log.
        QCOMPARE(taken.size(), 1);
        QVERIFY2(taken.front().startsWith("warning: JPEG error: "), qPrintable(taken.front()));
        QVERIFY(jpeg.Pixels().isNull());
        // 43,45 is near the centre of the 87 by 90 canvas.
        QCOMPARE(canvas.pixel(43, 45), QColor(Qt::blue).rgb());
    }

    // The contents come from source and are saved under name; only the extension, in any case and
    // ignoring dots in folder names, decides between TBitmap and TJPEGImage.
    void loadFromFileByExtension_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isJpeg");
        QTest::newRow("bmp") << "button-normal.bmp"
                             << "look.bmp" << false;
        QTest::newRow("BMP in capitals") << "button-normal.bmp"
                                         << "LOOK.BMP" << false;
        QTest::newRow("jpg") << "logo.jpg"
                             << "logo.jpg" << true;
        QTest::newRow("jpeg") << "logo.jpg"
                              << "logo.jpeg" << true;
        QTest::newRow("Jpg, dots in the folder") << "logo.jpg"
                                                 << "a.b/logo.Jpg" << true;
    }

    void loadFromFileByExtension()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(bool, isJpeg);
        TestDir dir;
        const QByteArray data = readWindowPicture(qPrintable(source));
        // makeFile writes the bytes under dir and returns the full path that LoadFromFile takes.
        const std::string path = dir.makeFile(name.toStdString(), std::string_view(data.constData(), data.size()));

        TPicture picture;
        int changes = 0;
        // One successful load must call the OnChange handler exactly once.
        picture.SetOnChange([&] { ++changes; });
        picture.LoadFromFile(path);
        QCOMPARE(changes, 1);
        QCOMPARE(dynamic_cast<const TJPEGImage*>(picture.Graphic()) != nullptr, isJpeg);
        QCOMPARE(dynamic_cast<const TBitmap*>(picture.Graphic()) != nullptr, !isJpeg);
    }

    // Each row fails for its own reason: an extension with no registered format, no extension, a
    // dot only in a folder name, contents that do not match the extension, or a file that does not
    // exist.
    void failedLoadKeepsThePicture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("unknown extension") << "look.png" << readWindowPicture("button-normal.bmp");
        QTest::newRow("no extension") << "look" << readWindowPicture("button-normal.bmp");
        QTest::newRow("dot only in the folder") << "x.bmp/look" << readWindowPicture("button-normal.bmp");
        QTest::newRow("bitmap named jpg") << "look.jpg" << readWindowPicture("button-normal.bmp");
        QTest::newRow("JPEG named bmp") << "logo.bmp" << readWindowPicture("logo.jpg");
        QTest::newRow("missing file") << "" << QByteArray();
    }

    void failedLoadKeepsThePicture()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        TestDir dir;
        // An empty name marks the missing-file row, whose path is computed but never created.
        const std::string path = name.isEmpty()
            ? dir.pathOf("missing.bmp")
            : dir.makeFile(name.toStdString(), std::string_view(contents.constData(), contents.size()));

        TPicture picture;
        // A good picture is loaded first so the test can show that the failed load leaves its
        // graphic pointer unchanged.
        picture.LoadFromFile(windowPicture("button-pressed.bmp").toStdString());
        const TGraphic* held = picture.Graphic();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, picture.LoadFromFile(path));
        QCOMPARE(picture.Graphic(), held);
    }

    void formatsAreRegistered()
    {
        // jpg and JPEG give the same description, so the lookup ignores case; png gets an empty
        // description, as an unregistered extension does.
        QCOMPARE(TPicture::FileFormatDescription("jpg"), std::string("JPEG Image File"));
        QCOMPARE(TPicture::FileFormatDescription("JPEG"), std::string("JPEG Image File"));
        QVERIFY(!TPicture::FileFormatDescription("bmp").empty());
        QVERIFY(TPicture::FileFormatDescription("png").empty());

        TestDir dir;
        const std::string path = dir.makeFile("six.six", "anything");
        // The loader ignores the file's bytes and returns the six-pixel bitmap, so a width of 3
        // shows it ran for six.six although it was registered as SIX.
        TPicture::RegisterFileFormat(
            "SIX", "Six pixels", [](const QByteArray&) { return std::make_shared<TBitmap>(makeBmp(3, 2, sixPixels)); });
        TPicture picture;
        picture.LoadFromFile(path);
        QCOMPARE(picture.Width(), 3);
        QCOMPARE(TPicture::FileFormatDescription("six"), std::string("Six pixels"));
    }

    void assignSharesPixelsAndStaysApart()
    {
        TPicture normal;
        normal.LoadFromFile(windowPicture("button-normal.bmp").toStdString());
        TPicture copy;
        int changes = 0;
        copy.SetOnChange([&] { ++changes; });
        // Assign makes copy hold the very same TGraphic as normal and calls OnChange once;
        // assigning the same graphic again calls it no more.
        copy.Assign(normal);
        QCOMPARE(copy.Graphic(), normal.Graphic());
        QCOMPARE(changes, 1);
        copy.Assign(normal);
        QCOMPARE(changes, 1);

        const TGraphic* shared = normal.Graphic();
        // Reloading normal gives it a new graphic while copy keeps the old one, and copy's handler
        // is not called.
        normal.LoadFromFile(windowPicture("button-pressed.bmp").toStdString());
        QCOMPARE(copy.Graphic(), shared);
        QVERIFY(normal.Graphic() != shared);
        QCOMPARE(changes, 1);
    }
};

QTEST_MAIN(TestPicture)
#include "tst_picture.moc"
