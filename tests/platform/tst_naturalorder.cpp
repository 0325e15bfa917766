#include "platform/NaturalOrder.h"

#include <QTest>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using platform::NaturalOrder;

namespace {

// Names built from the pieces that make the order hard: digit runs with and
// without leading zeros, letters of both cases in two scripts, punctuation on
// either side of the digits, and a byte that is not UTF-8.
std::vector<std::string> randomNames(std::size_t count, unsigned seed)
{
    static const std::vector<std::string> pieces{
        "0", "00", "1", "01", "007", "7", "9", "10", "123456789012345678901234",
        "a", "A", "b", "B", "z", "я", "Я", "ё", "Ё", "-", "_", ".", " ", "~", "\xFF"};
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(0, 6);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::vector<std::string> names(count);
    for (std::string& name : names) {
        for (std::size_t i = length(random); i > 0; --i)
            name += pieces[piece(random)];
    }
    return names;
}

} // namespace

class TestNaturalOrder : public QObject {
    Q_OBJECT

private slots:
    void less_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("numbers by value") << QByteArray("IMG_2") << QByteArray("IMG_10");
        QTest::newRow("numbers inside names") << QByteArray("x9y") << QByteArray("x10y");
        QTest::newRow("same value, bytes decide") << QByteArray("IMG_007") << QByteArray("IMG_7");
        QTest::newRow("zero runs equal in value") << QByteArray("0") << QByteArray("00");
        QTest::newRow("leading zeros do not count as length") << QByteArray("a0009") << QByteArray("a10");
        QTest::newRow("value first, later text second") << QByteArray("a01c") << QByteArray("a1d");
        QTest::newRow("later text before zeros") << QByteArray("a1b") << QByteArray("a01c");
        QTest::newRow("case ignored") << QByteArray("img_3") << QByteArray("IMG_4");
        QTest::newRow("case ignored in cyrillic") << QByteArray("фото2") << QByteArray("ФОТО10");
        QTest::newRow("cyrillic letters") << QByteArray("Альбом") << QByteArray("бег");
        QTest::newRow("same letters, bytes decide") << QByteArray("A") << QByteArray("a");
        QTest::newRow("prefix first") << QByteArray("file") << QByteArray("file1");
        QTest::newRow("empty first") << QByteArray("") << QByteArray("a");
        QTest::newRow("punctuation below digits") << QByteArray("a-1") << QByteArray("a1");
        QTest::newRow("punctuation above digits") << QByteArray("a1") << QByteArray("a_1");
        QTest::newRow("digits before letters") << QByteArray("1") << QByteArray("a");
        QTest::newRow("longer than 20 digits") << QByteArray("x99999999999999999999") << QByteArray("x123456789012345678901234567890");
        QTest::newRow("long runs, last digit decides")
            << QByteArray("n1234567890123456789012345") << QByteArray("n1234567890123456789012346");
        QTest::newRow("long runs, leading zeros")
            << QByteArray("n0001234567890123456789012345") << QByteArray("n1234567890123456789012346");
        QTest::newRow("run longer than 255 digits") << QByteArray(254, '9') << (QByteArray("1") + QByteArray(255, '0'));
        QTest::newRow("invalid byte after letters") << QByteArray("a") << QByteArray("\xFF");
    }
    void less()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        const std::string a(first.constData(), first.size());
        const std::string b(second.constData(), second.size());
        QVERIFY(NaturalOrder::less(a, b));
        QVERIFY(!NaturalOrder::less(b, a));
        std::vector<std::string> names{b, a};
        NaturalOrder::sort(names);
        QCOMPARE(names, (std::vector<std::string>{a, b}));
    }

    void sortsAsLessSays()
    {
        std::vector<std::string> names{"IMG_10.jpg", "img_2.JPG", "IMG_007.jpg", "IMG_7.jpg", "IMG_1.jpg", "Img_2.jpg", "а.txt", "Б.txt"};
        NaturalOrder::sort(names);
        const std::vector<std::string> expected{
            "IMG_1.jpg", "Img_2.jpg", "img_2.JPG", "IMG_007.jpg", "IMG_7.jpg", "IMG_10.jpg", "а.txt", "Б.txt"};
        QCOMPARE(names, expected);
    }

    // less must be a strict weak order that tells every two different names
    // apart, and sort must agree with it, or sorting is undefined behaviour and
    // the copy numbering changes between runs.
    void isStrictTotalOrder()
    {
        const std::vector<std::string> names = randomNames(3000, 2007);
        for (const std::string& name : names)
            QVERIFY(!NaturalOrder::less(name, name));

        std::mt19937 random(1);
        std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
        for (int i = 0; i < 20000; ++i) {
            const std::string& a = names[pick(random)];
            const std::string& b = names[pick(random)];
            const std::string& c = names[pick(random)];
            const bool ab = NaturalOrder::less(a, b);
            QVERIFY2(!(ab && NaturalOrder::less(b, a)), (a + " | " + b).c_str());
            QVERIFY2(ab || NaturalOrder::less(b, a) || a == b, (a + " | " + b).c_str());
            if (ab && NaturalOrder::less(b, c))
                QVERIFY2(NaturalOrder::less(a, c), (a + " | " + b + " | " + c).c_str());
        }

        std::vector<std::string> sorted(names.begin(), names.begin() + 400);
        NaturalOrder::sort(sorted);
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            for (std::size_t j = i + 1; j < sorted.size(); ++j)
                QVERIFY2(!NaturalOrder::less(sorted[j], sorted[i]), (sorted[i] + " | " + sorted[j]).c_str());
        }
    }

    void sortKeepsDuplicates()
    {
        std::vector<std::string> names{"b", "a", "b", "a"};
        NaturalOrder::sort(names);
        QCOMPARE(names, (std::vector<std::string>{"a", "a", "b", "b"}));
    }
};

QTEST_GUILESS_MAIN(TestNaturalOrder)
#include "tst_naturalorder.moc"
