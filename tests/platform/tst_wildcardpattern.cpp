/*
 * Data-driven Qt Test checks of WildcardPattern. Each row of matches_data or fold_data is raw
 * bytes with a name, and matches or fold runs once per row, comparing the result with the row's
 * expected column. Together the rows fix the rules: case is ignored on both sides by simple case
 * folding, '?' takes one character (a whole UTF-8 sequence or one invalid byte), '*' takes any run
 * including an empty one, and brackets are plain characters.
 */
#include "platform/WildcardPattern.h"

#include <QTest>

#include <string>

using platform::WildcardPattern;

class TestWildcardPattern : public QObject {
    Q_OBJECT

private slots:
    // Rows hold raw bytes, so that names which are not UTF-8 can be written.
    void matches_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("extension, lower-case name") << QByteArray("*.Jpg") << QByteArray("a.jpg") << true;
        // The pattern is mixed case and both names differ from it, so case is folded on both sides
        // before comparing.
        QTest::newRow("extension, upper-case name") << QByteArray("*.Jpg") << QByteArray("B.JPG") << true;
        QTest::newRow("longer extension") << QByteArray("*.Jpg") << QByteArray("c.jpeg") << false;
        QTest::newRow("extension not at the end") << QByteArray("*.Jpg") << QByteArray("a.jpg.bak") << false;
        QTest::newRow("star takes an empty run") << QByteArray("*.Jpg") << QByteArray(".jpg") << true;
        QTest::newRow("no dot") << QByteArray("*.txt") << QByteArray("txt") << false;
        // Unlike the literal dot that row "no dot" requires, "*.*" is expected to match a name
        // with no dot at all.
        QTest::newRow("all files, no dot") << QByteArray("*.*") << QByteArray("README") << true;
        QTest::newRow("all files, dot") << QByteArray("*.*") << QByteArray("a.b") << true;
        QTest::newRow("cyrillic name, latin pattern") << QByteArray("*.jpg") << QByteArray("ФОТО.JPG") << true;
        QTest::newRow("cyrillic pattern folds") << QByteArray("фото*") << QByteArray("ФОТО.JPG") << true;
        QTest::newRow("cyrillic mismatch") << QByteArray("фото*") << QByteArray("ФАТО.JPG") << false;
        QTest::newRow("question mark, one letter") << QByteArray("?") << QByteArray("a") << true;
        QTest::newRow("question mark, empty name") << QByteArray("?") << QByteArray("") << false;
        QTest::newRow("question mark, two letters") << QByteArray("?") << QByteArray("ab") << false;
        QTest::newRow("question mark, two-byte letter") << QByteArray("?") << QByteArray("я") << true;
        // Each Cyrillic letter takes two bytes in UTF-8, so "Фот" is six bytes but three
        // characters: three '?' match it, and four do not (next row).
        QTest::newRow("question marks count letters, not bytes")
            << QByteArray("???.txt") << QByteArray("Фот.txt") << true;
        QTest::newRow("question marks, too few letters") << QByteArray("????.txt") << QByteArray("Фот.txt") << false;
        // The literal is split because a hex escape swallows every hex digit after it, and 'b' is
        // one; a single '?' takes all four bytes of the sequence.
        QTest::newRow("question mark, four-byte letter") << QByteArray("a?b")
                                                         << QByteArray("a\xF0\x9F\x93\xB7"
                                                                       "b")
                                                         << true;
        QTest::newRow("star, empty name") << QByteArray("*") << QByteArray("") << true;
        QTest::newRow("empty pattern, empty name") << QByteArray("") << QByteArray("") << true;
        QTest::newRow("empty pattern, a name") << QByteArray("") << QByteArray("a") << false;
        QTest::newRow("stars between letters") << QByteArray("a*b*c") << QByteArray("aXbYc") << true;
        QTest::newRow("stars between letters, empty runs") << QByteArray("a*b*c") << QByteArray("abc") << true;
        QTest::newRow("stars between letters, wrong order") << QByteArray("a*b*c") << QByteArray("acb") << false;
        // Trace: '*' first takes nothing, 'a' meets the first 'a', then 'b' meets the second 'a'
        // and fails; '*' retries with one 'a', and "ab" matches the rest.
        QTest::newRow("star must backtrack") << QByteArray("*ab") << QByteArray("aab") << true;
        QTest::newRow("brackets are literal") << QByteArray("[a].jpg") << QByteArray("[a].jpg") << true;
        QTest::newRow("brackets are no class") << QByteArray("[a].jpg") << QByteArray("a.jpg") << false;
        QTest::newRow("invalid byte is one character") << QByteArray("?.jpg") << QByteArray("\xFF.jpg") << true;
        QTest::newRow("invalid byte under a star") << QByteArray("*.jpg") << QByteArray("\xFF\xFE.JPG") << true;
        // Invalid bytes in the pattern compare as themselves, byte for byte: \xFF meets \xFF here
        // but not \xFE in the next row.
        QTest::newRow("invalid byte in the pattern") << QByteArray("\xFF*")
                                                     << QByteArray("\xFF"
                                                                   "abc")
                                                     << true;
        QTest::newRow("invalid bytes differ") << QByteArray("\xFF*")
                                              << QByteArray("\xFE"
                                                            "abc")
                                              << false;
        // A lead byte standing alone is one invalid character, so it does not equal the two-byte
        // character that starts with the same byte.
        QTest::newRow("truncated letter is not the letter") << QByteArray("\xD0*") << QByteArray("\xD0\xAF") << false;
        // Eleven stars against 200 'a' and no 'b': retrying every split of the letters among the
        // stars would take a huge number of steps before answering false.
        QTest::newRow("many stars, no match") << QByteArray("*a*a*a*a*a*a*a*a*a*a*b") << QByteArray(200, 'a') << false;
    }
    void matches()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, name);
        QFETCH(bool, expected);
        // The view gets an explicit size, so empty rows and rows holding zero bytes pass as they
        // stand, with no reliance on a terminating zero.
        const WildcardPattern wildcard(std::string_view(pattern.constData(), pattern.size()));
        QCOMPARE(wildcard.matches(std::string_view(name.constData(), name.size())), expected);
    }

    void fold_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("folded");
        QTest::newRow("latin") << QByteArray("ABC.Jpg") << QByteArray("abc.jpg");
        QTest::newRow("cyrillic") << QByteArray("ФОТО Ёлки") << QByteArray("фото ёлки");
        QTest::newRow("greek final sigma") << QByteArray("ΟΔΟΣ οδος") << QByteArray("οδοσ οδοσ");
        QTest::newRow("long s") << QByteArray("ſ") << QByteArray("s");
        QTest::newRow("kelvin sign") << QByteArray("\xE2\x84\xAA") << QByteArray("k");
        QTest::newRow("titlecase digraph") << QByteArray("ǅ") << QByteArray("ǆ");
        // İ has only a full folding, to more than one character, so simple folding keeps it;
        // dotless ı (next row) is not folded to i either.
        QTest::newRow("dotted capital I has no simple folding") << QByteArray("İ") << QByteArray("İ");
        QTest::newRow("dotless i stays") << QByteArray("ı") << QByteArray("ı");
        // A lone invalid byte is copied unchanged while the letters around it fold, even a lead
        // byte at the very end; the split keeps 'B' out of the hex escape.
        QTest::newRow("invalid bytes kept") << QByteArray("A\xFF"
                                                          "B\xC3")
                                            << QByteArray("a\xFF"
                                                          "b\xC3");
        QTest::newRow("overlong form kept as bytes") << QByteArray("\xC1\x81") << QByteArray("\xC1\x81");
        QTest::newRow("encoded surrogate kept as bytes") << QByteArray("\xED\xB2\x80") << QByteArray("\xED\xB2\x80");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }
    void fold()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, folded);
        const std::string result = WildcardPattern::fold(std::string_view(text.constData(), text.size()));
        QCOMPARE(QByteArray(result.data(), static_cast<qsizetype>(result.size())), folded);
    }
};

// Builds main with a QCoreApplication and no GUI; the moc include supplies the meta-object code
// for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestWildcardPattern)
#include "tst_wildcardpattern.moc"
