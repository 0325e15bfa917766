/*
 * Tests that MakeCopyName builds a numbered copy's file name and the prefix that comes before its
 * digits. For positive numbers, the number is zero-padded to five digits after the collection, and
 * the prefix is the collection plus those padding zeros. For zero and negative numbers, the
 * previous prefix is used in place of the collection. Each row of name_data feeds one call in
 * name(), which compares both parts of the result.
 */
#include "copy/MakeCopyName.h"

#include <QTest>

class TestMakeCopyName : public QObject {
    Q_OBJECT

private slots:
    void name_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("previousPrefix");
        QTest::addColumn<QString>("name");
        // The expected text before the digits; it gets shorter as the number gains digits.
        QTest::addColumn<QString>("prefix");

        const QString c = "Zandrels_collections";
        // Number 1 is padded to "00001", so the four padding zeros join the collection in the
        // prefix.
        QTest::newRow("1") << c << 1 << ".Jpg"
                           << ""
                           << "Zandrels_collections00001.Jpg" << c + "0000";
        QTest::newRow("9") << c << 9 << ".Jpg"
                           << ""
                           << "Zandrels_collections00009.Jpg" << c + "0000";
        QTest::newRow("42") << c << 42 << ".Jpg"
                            << ""
                            << "Zandrels_collections00042.Jpg" << c + "000";
        QTest::newRow("100") << c << 100 << ".Jpg"
                             << ""
                             << "Zandrels_collections00100.Jpg" << c + "00";
        QTest::newRow("2024") << c << 2024 << ".Jpg"
                              << ""
                              << "Zandrels_collections02024.Jpg" << c + "0";
        // Five digits need no padding, so the prefix is the collection alone.
        QTest::newRow("10000") << c << 10000 << ".Jpg"
                               << ""
                               << "Zandrels_collections10000.Jpg" << c;
        QTest::newRow("99999") << c << 99999 << ".Jpg"
                               << ""
                               << "Zandrels_collections99999.Jpg" << c;
        // Numbers longer than five digits are written in full, not cut.
        QTest::newRow("100000") << c << 100000 << ".Jpg"
                                << ""
                                << "Zandrels_collections100000.Jpg" << c;
        QTest::newRow("largest") << c << INT32_MAX << ".Jpg"
                                 << ""
                                 << "Zandrels_collections2147483647.Jpg" << c;
        // With no previous prefix, zero and negative numbers drop the collection: the name is just
        // the number and the extension.
        QTest::newRow("0 first of run") << c << 0 << ".Jpg"
                                        << ""
                                        << "0.Jpg"
                                        << "";
        QTest::newRow("-3 first of run") << c << -3 << ".Jpg"
                                         << ""
                                         << "-3.Jpg"
                                         << "";
        // The previous prefix is reused as given, so INT32_MIN follows the collection with its
        // minus sign and no padding.
        QTest::newRow("smallest after wrap")
            << c << INT32_MIN << ".Jpg" << c << "Zandrels_collections-2147483648.Jpg" << c;
        // Zero after prefix "abc00" gives "abc00" + "0", and the prefix stays as it was.
        QTest::newRow("0 keeps previous prefix") << c << 0 << ".Jpg"
                                                 << "abc00"
                                                 << "abc000.Jpg"
                                                 << "abc00";
        // A positive number ignores the previous prefix and pads after the collection.
        QTest::newRow("positive ignores previous prefix") << c << 5 << ".Jpg"
                                                          << "abc"
                                                          << "Zandrels_collections00005.Jpg" << c + "0000";
        QTest::newRow("empty collection") << "" << 7 << ".Jpg"
                                          << ""
                                          << "00007.Jpg"
                                          << "0000";
        // The extension is appended verbatim; no dot is added.
        QTest::newRow("extension without dot") << c << 7 << "Jpg"
                                               << ""
                                               << "Zandrels_collections00007Jpg" << c + "0000";
        QTest::newRow("empty extension") << c << 7 << ""
                                         << ""
                                         << "Zandrels_collections00007" << c + "0000";
        // Spaces around the collection and the extension are not trimmed.
        QTest::newRow("cyrillic kept as typed") << " Фото " << 3 << " .jpg "
                                                << ""
                                                << " Фото 00003 .jpg "
                                                << " Фото 0000";
        QTest::newRow("slash kept as typed") << "a/b" << 1 << ".Jpg"
                                             << ""
                                             << "a/b00001.Jpg"
                                             << "a/b0000";
    }
    void name()
    {
        QFETCH(QString, collection);
        QFETCH(int, number);
        QFETCH(QString, extension);
        QFETCH(QString, previousPrefix);
        QFETCH(QString, name);
        QFETCH(QString, prefix);
        // The values pass through toStdString, which gives UTF-8, and fromStdString reads it back,
        // so the Cyrillic row compares equal.
        const CopyName copy
            = MakeCopyName(collection.toStdString(), number, extension.toStdString(), previousPrefix.toStdString());
        QCOMPARE(QString::fromStdString(copy.name), name);
        QCOMPARE(QString::fromStdString(copy.prefix), prefix);
    }
};

QTEST_GUILESS_MAIN(TestMakeCopyName)
#include "tst_makecopyname.moc"
