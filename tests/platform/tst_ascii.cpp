/*
 * Tests the byte-level ASCII helpers. split cuts on a single separator byte and keeps empty
 * pieces. upper, lower and hexValue are checked against every one of the 256 byte values, so bytes
 * outside ASCII stay as they are.
 */
#include "platform/Ascii.h"

#include <QtTest>

using platform::Ascii;

class TestAscii : public QObject {
    Q_OBJECT

private slots:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("one piece") << "*.*" << QStringList{"*.*"};
        QTest::newRow("empty text is one empty piece") << "" << QStringList{""};
        QTest::newRow("empty pieces kept") << "a;;b" << QStringList{"a", "", "b"};
        QTest::newRow("separator at both ends") << ";a;" << QStringList{"", "a", ""};
        QTest::newRow("other bytes pass") << "Фото;*.Jpg" << QStringList{"Фото", "*.Jpg"};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        // The text goes to UTF-8 bytes, is split, and each piece comes back from UTF-8, so the
        // multibyte Cyrillic must survive unbroken.
        const std::string bytes = text.toStdString();
        QStringList got;
        for (const std::string_view piece : Ascii::split(bytes, ';'))
            got << QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size()));
        QCOMPARE(got, pieces);
    }

    // Only ASCII letters change case; the bytes of other characters, such as
    // UTF-8 Cyrillic, never do.
    void caseAndDigitsLookAtAsciiOnly()
    {
        for (int byte = 0; byte < 256; ++byte) {
            const char c = static_cast<char>(byte);
            const bool small = byte >= 'a' && byte <= 'z';
            const bool capital = byte >= 'A' && byte <= 'Z';
            // 32 is the distance between the small and capital ASCII letters, for example 'q'
            // (113) becomes 'Q' (81).
            QCOMPARE(Ascii::upper(c), small ? static_cast<char>(byte - 32) : c);
            QCOMPARE(Ascii::lower(c), capital ? static_cast<char>(byte + 32) : c);
            // Bytes that are not hex digits give -1. For example, 'F' (70) gives 70 - 65 + 10 =
            // 15.
            const int expected = byte >= '0' && byte <= '9' ? byte - '0'
                : byte >= 'a' && byte <= 'f'                ? byte - 'a' + 10
                : byte >= 'A' && byte <= 'F'                ? byte - 'A' + 10
                                                            : -1;
            QCOMPARE(Ascii::hexValue(c), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestAscii)
#include "tst_ascii.moc"
