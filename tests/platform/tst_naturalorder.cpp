/*
 * Checks NaturalOrder::less and NaturalOrder::sort, which order names by the value of digit runs,
 * by letters without regard to case and with Cyrillic before Latin, by marks after base letters,
 * and by raw bytes last. Each pair in less_data must come out one way only, and sort must agree;
 * random names built from awkward pieces test that less is a strict total order. The locale test
 * runs this same program again with its locale variables changed and listingVariable set, so main
 * prints the sorted listing instead of running tests, and the parent compares it with listing.
 */
#include "platform/NaturalOrder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using platform::NaturalOrder;

namespace {

// Names built from the pieces that make the order hard: digit runs with and
// without leading zeros, letters of both cases in two scripts, е and ё, a
// letter with its accent precomposed and as a combining mark, punctuation,
// and bytes that are not UTF-8: stray, truncated, overlong, a surrogate.
std::vector<std::string> randomNames(std::size_t count, unsigned seed)
{
    static const std::vector<std::string> pieces{"0",
                                                 "00",
                                                 "1",
                                                 "01",
                                                 "007",
                                                 "7",
                                                 "9",
                                                 "10",
                                                 "123456789012345678901234",
                                                 "a",
                                                 "A",
                                                 "b",
                                                 "B",
                                                 "z",
                                                 "e",
                                                 "é",
                                                 "e\xCC\x81",
                                                 "я",
                                                 "Я",
                                                 "е",
                                                 "Е",
                                                 "ё",
                                                 "Ё",
                                                 "ж",
                                                 "-",
                                                 "_",
                                                 ".",
                                                 " ",
                                                 "~",
                                                 std::string(1, '\0'),
                                                 "\xF0\x9F\x93\xB7",
                                                 "\xFF",
                                                 "\x80",
                                                 "\xD0",
                                                 "\xE2\x82",
                                                 "\xC0\xAF",
                                                 "\xED\xA0\x80"};
    // A fixed seed makes every run build the same names, so a failing pair or triple comes back
    // each time.
    std::mt19937 random(seed);
    // A name has zero to six pieces, so empty names occur too.
    std::uniform_int_distribution<std::size_t> length(0, 6);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::vector<std::string> names(count);
    for (std::string& name : names) {
        for (std::size_t i = length(random); i > 0; --i)
            name += pieces[piece(random)];
    }
    return names;
}

std::string bytesOf(const QByteArray& bytes)
{
    // The size is passed so bytes after an embedded zero byte are kept.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A folder's names in the order the file list must show them, whatever the
// locale: the user's locale would put Latin first (Swedish ä after z, Turkish
// I before i, Czech ch after h, and the C locale ё after я).
const std::vector<std::string> listing{"2007 отчёт.doc", "Ёж.txt",    "ежик.txt",    "ёжик.txt",  "Жук.txt",
                                       "Яблоко.txt",     "apple.txt", "ärm.txt",     "chata.txt", "hrad.txt",
                                       "idea.txt",       "IMG_2.JPG", "IMG_007.JPG", "IMG_7.JPG", "IMG_10.JPG",
                                       "Iris.txt",       "zebra.txt"};

// Run with this variable set, the program prints the listing as it sorts it
// under its own locale, one name a line, and runs no test.
constexpr char listingVariable[] = "TARVEK_PRINT_LISTING";

int printListing()
{
    // Takes the locale from the environment, as a real program would, so any dependence of sort on
    // it shows in the output.
    std::setlocale(LC_ALL, "");
    // The listing goes in reversed, so a sort that changed nothing could not print it in order.
    std::vector<std::string> names(listing.rbegin(), listing.rend());
    NaturalOrder::sort(names);
    for (const std::string& name : names)
        std::printf("%s\n", name.c_str());
    return 0;
}

} // namespace

class TestNaturalOrder : public QObject {
    Q_OBJECT

private slots:
    void less_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        // 2 is below 10 by value, though the byte '1' is below '2'.
        QTest::newRow("numbers by value") << QByteArray("IMG_2") << QByteArray("IMG_10");
        QTest::newRow("numbers inside names") << QByteArray("x9y") << QByteArray("x10y");
        QTest::newRow("numbers inside cyrillic") << QByteArray("Фото 9 кадр") << QByteArray("фото 10 кадр");
        // Both runs have the value 7, so bytes decide: '0' is below '7'.
        QTest::newRow("same value, bytes decide") << QByteArray("IMG_007") << QByteArray("IMG_7");
        QTest::newRow("zero runs equal in value") << QByteArray("0") << QByteArray("00");
        // a0009 has the value 9 and a10 the value 10; ranking runs by their length with zeros
        // would put a0009 last.
        QTest::newRow("leading zeros do not count as length") << QByteArray("a0009") << QByteArray("a10");
        // The values 1 and 01 tie, and the later c before d decides, before the leading zero is
        // looked at.
        QTest::newRow("value first, later text second") << QByteArray("a01c") << QByteArray("a1d");
        // Here b before c decides, though bytes alone would put a01c first, as '0' is below '1'.
        QTest::newRow("later text before zeros") << QByteArray("a1b") << QByteArray("a01c");
        QTest::newRow("case ignored") << QByteArray("img_3") << QByteArray("IMG_4");
        QTest::newRow("case ignored in cyrillic") << QByteArray("фото2") << QByteArray("ФОТО10");
        QTest::newRow("cyrillic letters") << QByteArray("Альбом") << QByteArray("бег");
        QTest::newRow("Ёж before Жук") << QByteArray("Ёж") << QByteArray("Жук");
        QTest::newRow("Жук before Яблоко") << QByteArray("Жук") << QByteArray("Яблоко");
        QTest::newRow("е before ё, nothing between") << QByteArray("ежик") << QByteArray("ёжик");
        // The letters of ёжик match the start of ежики, which is longer, so the shorter name comes
        // first before the mark on ё is weighed.
        QTest::newRow("ё is a mark on е, later letters decide first") << QByteArray("ёжик") << QByteArray("ежики");
        // Letters are compared over the whole name, past the number, before any mark counts: а
        // before б settles it.
        QTest::newRow("letters decide before marks across numbers") << QByteArray("ёж1а") << QByteArray("еж1б");
        // Letters and marks tie, so bytes decide: in UTF-8 the capital Ё is encoded below the
        // small ё.
        QTest::newRow("ё, case ignored, bytes decide") << QByteArray("ЁЖИК") << QByteArray("ёжик");
        QTest::newRow("cyrillic before latin") << QByteArray("яблоко") << QByteArray("apple");
        QTest::newRow("latin letters") << QByteArray("apple") << QByteArray("Banana");
        QTest::newRow("accent after the plain letter") << QByteArray("e") << QByteArray("é");
        QTest::newRow("accented letter before the next letter") << QByteArray("é.txt") << QByteArray("f.txt");
        // Case-blind letters tie, and 'A' is below 'a' as a byte.
        QTest::newRow("same letters, bytes decide") << QByteArray("A") << QByteArray("a");
        QTest::newRow("prefix first") << QByteArray("file") << QByteArray("file1");
        QTest::newRow("empty first") << QByteArray("") << QByteArray("a");
        QTest::newRow("punctuation before digits") << QByteArray("a-1") << QByteArray("a1");
        QTest::newRow("underscore is punctuation too") << QByteArray("a_1") << QByteArray("a1");
        QTest::newRow("digits before letters") << QByteArray("1") << QByteArray("a");
        QTest::newRow("digits before cyrillic") << QByteArray("9") << QByteArray("а");
        // Twenty nines exceed the largest 64-bit unsigned value, about 1.8e19, so the runs must be
        // compared without turning them into machine numbers.
        QTest::newRow("longer than 20 digits")
            << QByteArray("x99999999999999999999") << QByteArray("x123456789012345678901234567890");
        QTest::newRow("long runs, last digit decides")
            << QByteArray("n1234567890123456789012345") << QByteArray("n1234567890123456789012346");
        // Once its three leading zeros are set aside, the first run has the same 25 digits as the
        // second but ends in 5, not 6.
        QTest::newRow("long runs, leading zeros")
            << QByteArray("n0001234567890123456789012345") << QByteArray("n1234567890123456789012346");
        // 254 nines against a run of 256 digits: the run with more significant digits is larger,
        // even past 255 digits.
        QTest::newRow("run longer than 255 digits") << QByteArray(254, '9') << (QByteArray("1") + QByteArray(255, '0'));
        // Bytes that are not UTF-8 sort after every letter.
        QTest::newRow("invalid byte after latin") << QByteArray("z") << QByteArray("\xFF");
        QTest::newRow("invalid byte after cyrillic") << QByteArray("я") << QByteArray("\x80");
        // Two invalid bytes compare by their byte values.
        QTest::newRow("invalid bytes, bytes decide") << QByteArray("\x80") << QByteArray("\xFF");
        // After a truncated character the digit runs still compare by value.
        QTest::newRow("numbers after a truncated character") << QByteArray("\xD0"
                                                                           "2")
                                                             << QByteArray("\xD0"
                                                                           "10");
    }
    void less()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        const std::string a = bytesOf(first);
        const std::string b = bytesOf(second);
        // Both directions are checked, so a less that says true for both would fail here.
        QVERIFY(NaturalOrder::less(a, b));
        QVERIFY(!NaturalOrder::less(b, a));
        // The pair goes in reversed, so sort has to swap it.
        std::vector<std::string> names{b, a};
        NaturalOrder::sort(names);
        QCOMPARE(names, (std::vector<std::string>{a, b}));
    }

    void sortsAsLessSays()
    {
        std::vector<std::string> names{"IMG_10.jpg", "img_2.JPG",  "Ёлка 10.jpg", "IMG_007.jpg",
                                       "IMG_7.jpg",  "елка 2.jpg", "IMG_1.jpg",   "Img_2.jpg",
                                       "а.txt",      "ёлка 2.jpg", "Б.txt"};
        NaturalOrder::sort(names);
        // ёлка 2 comes before Ёлка 10 because the numbers decide before case or marks; Img_2 comes
        // before img_2 because case-blind letters tie and 'I' is below 'i'.
        const std::vector<std::string> expected{"а.txt",       "Б.txt",     "елка 2.jpg", "ёлка 2.jpg",
                                                "Ёлка 10.jpg", "IMG_1.jpg", "Img_2.jpg",  "img_2.JPG",
                                                "IMG_007.jpg", "IMG_7.jpg", "IMG_10.jpg"};
        QCOMPARE(names, expected);
    }

    // less must be a strict weak order that tells every two different names
    // apart, and sort must agree with it, or sorting is undefined behaviour and
    // the copy numbering changes between runs.
    void isStrictTotalOrder()
    {
        const std::vector<std::string> names = randomNames(3000, 2007);
        // Irreflexive: no name is less than itself, including the empty ones.
        for (const std::string& name : names)
            QVERIFY(!NaturalOrder::less(name, name));

        std::mt19937 random(1);
        std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
        for (int i = 0; i < 20000; ++i) {
            const std::string& a = names[pick(random)];
            const std::string& b = names[pick(random)];
            const std::string& c = names[pick(random)];
            const bool ab = NaturalOrder::less(a, b);
            // Asymmetric: two names are never less than each other.
            QVERIFY2(!(ab && NaturalOrder::less(b, a)), (a + " | " + b).c_str());
            // Total: if neither is less, the names must be equal byte for byte, so no two
            // different names tie.
            QVERIFY2(ab || NaturalOrder::less(b, a) || a == b, (a + " | " + b).c_str());
            // Transitive, checked on the triples where a is less than b and b is less than c.
            if (ab && NaturalOrder::less(b, c))
                QVERIFY2(NaturalOrder::less(a, c), (a + " | " + b + " | " + c).c_str());
        }

        // 400 names keep the check of every pair near 79,800 comparisons.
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
        // Equal names stay next to each other, and none is dropped.
        QCOMPARE(names, (std::vector<std::string>{"a", "a", "b", "b"}));
    }

    // The order is read in a fresh process for each locale, since the
    // collation is set up once per process.
    void ignoresTheUsersLocale_data()
    {
        QTest::addColumn<QStringList>("variables");
        // The comment on listing says what each of these locales would do to the order.
        QTest::newRow("Swedish") << QStringList({"LC_ALL=sv_SE.UTF-8"});
        QTest::newRow("Turkish") << QStringList({"LC_ALL=tr_TR.UTF-8"});
        // LANG alone sets collation when no LC_ variable overrides it.
        QTest::newRow("Czech, by LANG alone") << QStringList({"LANG=cs_CZ.UTF-8"});
        // LC_COLLATE overrides LANG for collation, and LC_MESSAGES changes messages only.
        QTest::newRow("English collation, Russian messages")
            << QStringList({"LANG=ru_RU.UTF-8", "LC_COLLATE=en_US.UTF-8", "LC_MESSAGES=de_DE.UTF-8"});
        QTest::newRow("C") << QStringList({"LC_ALL=C"});
        QTest::newRow("C.UTF-8") << QStringList({"LC_ALL=C.UTF-8"});
        // With every locale variable gone, the child runs in the C locale.
        QTest::newRow("none") << QStringList();
    }
    void ignoresTheUsersLocale()
    {
        QFETCH(QStringList, variables);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Locale variables inherited from the runner are removed, so only the row's settings reach
        // the child.
        for (const QString& name : environment.keys()) {
            if (name.startsWith("LC_") || name == "LANG" || name == "LANGUAGE")
                environment.remove(name);
        }
        for (const QString& variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        environment.insert(listingVariable, "1");

        QProcess child;
        child.setProcessEnvironment(environment);
        // Runs this very test binary again, with no arguments.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        std::vector<std::string> printed;
        // Empty lines are dropped, including the one after the final newline.
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                printed.push_back(bytesOf(line));
        }
        QCOMPARE(printed, listing);
    }
};

int main(int argc, char** argv)
{
    // Checked before any QCoreApplication is made; printListing sets the locale itself.
    if (qEnvironmentVariableIsSet(listingVariable))
        return printListing();
    QCoreApplication application(argc, argv);
    TestNaturalOrder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_naturalorder.moc"
