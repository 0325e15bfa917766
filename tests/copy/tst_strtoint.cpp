/*
 * Tests StrToInt, which reads a start-number text as a 32-bit integer or throws EConvertError.
 * Fixed rows list accepted texts with their values, and rejected texts. Message rows check that
 * the error quotes the input unchanged. A randomized check compares StrToInt against
 * referenceValue, a regex-based second reading, on 100000 generated texts. Both sides map a
 * rejection to nullopt, so their results compare directly.
 */
#include "copy/EConvertError.h"
#include "copy/StrToInt.h"

#include <QTest>

#include <optional>
#include <random>
#include <regex>

namespace {

// A second, independent reading of the start-number syntax: whole-text regular
// expressions, with the range checked on the digit strings themselves.
std::optional<std::int32_t> referenceValue(const std::string& text)
{
    // Only spaces may come before the number, not tabs. An optional sign is followed by decimal
    // digits up to the end, with nothing after.
    static const std::regex decimal("^ *([+-]?)([0-9]+)$");
    // The hex markers take no sign and no blank between the marker and the digits.
    static const std::regex hex("^ *(\\$|x|X|0x|0X)([0-9A-Fa-f]+)$");
    std::smatch match;
    if (std::regex_match(text, match, decimal)) {
        std::string digits = match[2].str();
        // Drops leading zeros but keeps at least one digit. For "000", find_first_not_of gives
        // npos, so min(npos, 2) erases two and leaves "0"; for "007" it erases two and leaves "7".
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        // More than ten significant digits can never fit. Ten or fewer fit in long long for stoll,
        // and the range is checked after the sign, so "-2147483648" passes while "2147483648"
        // fails.
        if (digits.size() > 10)
            return std::nullopt;
        const long long magnitude = std::stoll(digits);
        const long long value = match[1].str() == "-" ? -magnitude : magnitude;
        if (value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }
    if (std::regex_match(text, match, hex)) {
        std::string digits = match[2].str();
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        // Up to eight significant hex digits are read as unsigned and wrap into int32: "$80000000"
        // gives INT32_MIN and "$FFFFFFFF" gives -1.
        if (digits.size() > 8)
            return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16)));
    }
    return std::nullopt;
}

// Only EConvertError becomes nullopt; any other exception still fails the test.
std::optional<std::int32_t> tryStrToInt(const std::string& text)
{
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

} // namespace

class TestStrToInt : public QObject {
    Q_OBJECT

private slots:
    void valid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("default start") << "00000" << 0;
        QTest::newRow("plain") << "7" << 7;
        QTest::newRow("leading blank") << " 7" << 7;
        QTest::newRow("many leading blanks") << "     42" << 42;
        QTest::newRow("plus sign") << "+15" << 15;
        QTest::newRow("minus sign") << "-3" << -3;
        QTest::newRow("minus zero") << "-0" << 0;
        // Leading zeros do not count toward the ten-digit limit.
        QTest::newRow("leading zeros past ten digits") << "0000000000002147483647" << 2147483647;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << INT32_MIN;
        QTest::newRow("smallest with zeros") << "-002147483648" << INT32_MIN;
        QTest::newRow("dollar") << "$1F" << 31;
        QTest::newRow("x") << "x1f" << 31;
        QTest::newRow("X") << "X1F" << 31;
        QTest::newRow("0x") << "0x1F" << 31;
        QTest::newRow("0X") << "0Xff" << 255;
        QTest::newRow("hex after blanks") << "  $10" << 16;
        QTest::newRow("hex largest positive") << "$7FFFFFFF" << 2147483647;
        QTest::newRow("hex sign bit") << "$80000000" << INT32_MIN;
        QTest::newRow("hex all ones") << "$FFFFFFFF" << -1;
        QTest::newRow("hex zeros do not count") << "$000000000FFFFFFFF" << -1;
        QTest::newRow("hex zero") << "0x0" << 0;
    }
    void valid()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(StrToInt(text.toStdString()), value);
    }

    void invalid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("letters") << "abc";
        // Only leading spaces are accepted: trailing blanks, tabs and newlines are rejected.
        QTest::newRow("trailing blank") << "7 ";
        QTest::newRow("tab before") << "\t7";
        QTest::newRow("newline after") << "7\n";
        QTest::newRow("lone minus") << "-";
        QTest::newRow("lone plus") << "+";
        QTest::newRow("sign then blank") << "- 7";
        QTest::newRow("two signs") << "--7";
        QTest::newRow("one past largest") << "2147483648";
        QTest::newRow("one past smallest") << "-2147483649";
        QTest::newRow("very long") << "99999999999999999999999999";
        QTest::newRow("lone dollar") << "$";
        QTest::newRow("lone 0x") << "0x";
        QTest::newRow("marker then blank") << "$ 1F";
        QTest::newRow("sign before marker") << "-$1F";
        QTest::newRow("plus before marker") << "+0x1F";
        // Only a single 0 may come before the x.
        QTest::newRow("second zero before x") << "00x1F";
        QTest::newRow("nine hex digits") << "$100000000";
        QTest::newRow("bad hex digit") << "$1G";
        QTest::newRow("decimal with hex letter") << "1F";
        QTest::newRow("digits after text") << "12abc";
        QTest::newRow("fraction") << "1.5";
        // Only the ASCII digits 0 to 9 count as digits.
        QTest::newRow("fullwidth digit") << "７";
    }
    void invalid()
    {
        QFETCH(QString, text);
        QVERIFY(!tryStrToInt(text.toStdString()).has_value());
    }

    void message_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("letters") << "abc"
                                 << "'abc' is not a valid integer value";
        QTest::newRow("empty") << ""
                               << "'' is not a valid integer value";
        QTest::newRow("blank kept") << "7 "
                                    << "'7 ' is not a valid integer value";
        QTest::newRow("cyrillic kept") << " пять"
                                       << "' пять' is not a valid integer value";
        QTest::newRow("percent kept") << "%s%d"
                                      << "'%s%d' is not a valid integer value";
    }
    void message()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // The error text quotes the input exactly, blanks and Cyrillic included, and % signs are
        // not read as format directives.
        try {
            (void)StrToInt(text.toStdString());
            QFAIL("no error raised");
        } catch (const Exception& error) {
            QCOMPARE(QString::fromStdString(error.what()), message);
        }
    }

    void agreesWithReference()
    {
        // A small alphabet of signs, markers, zeros, digits and valid and invalid hex letters;
        // sizeof - 2 keeps the terminating null out of the draw.
        static constexpr char alphabet[] = " +-$xX0012789aAfFgz";
        static const char* const fragments[]
            = {"2147483647", "2147483648", "-2147483648", "FFFFFFFF", "80000000", "00000000"};
        // A fixed seed makes any failing text appear again on every run.
        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> length(0, 12);
        std::uniform_int_distribution<int> letter(0, sizeof(alphabet) - 2);
        std::uniform_int_distribution<int> fragment(0, std::size(fragments) - 1);
        std::uniform_int_distribution<int> coin(0, 9);

        for (int round = 0; round < 100000; ++round) {
            std::string text;
            const int size = length(random);
            for (int i = 0; i < size; ++i) {
                if (coin(random) == 0)
                    text += fragments[fragment(random)];
                else
                    text += alphabet[letter(random)];
            }
            const auto expected = referenceValue(text);
            const auto actual = tryStrToInt(text);
            // On a mismatch, the failure names the text and both readings.
            if (expected != actual)
                QFAIL(qPrintable(QStringLiteral("'%1': expected %2, got %3")
                                     .arg(QString::fromStdString(text), expected ? QString::number(*expected) : "error",
                                          actual ? QString::number(*actual) : "error")));
        }
    }
};

QTEST_GUILESS_MAIN(TestStrToInt)
#include "tst_strtoint.moc"
