/*
 * Checks that Qt's own texts, taken from the standard context menu of a TEdit's QLineEdit, turn
 * Russian while a TApplication exists, whatever the default locale, and go back to English once it
 * is destroyed. initTestCase records the English texts before any translation is installed, and
 * the other tests compare against them. TQtTranslation::Load must return false and change nothing
 * for a missing or invalid qtbase_ru.qm, and still succeed later with the default folder.
 */
#include "framework/TApplication.h"
#include "framework/TEdit.h"
#include "framework/TQtTranslation.h"
#include "tests/support/TestDir.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

namespace {

// The texts of the edit box's own context menu, as Qt builds it, without
// the shortcuts Qt writes after a tab.
QStringList contextMenuTexts()
{
    TEdit edit;
    edit.SetText("Zandrels_collections");
    std::unique_ptr<QMenu> menu(edit.LineEdit()->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    }
    return texts;
}

bool hasCyrillic(const QString& text)
{
    // True as soon as one character is in the Cyrillic script.
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    }
    return false;
}

} // namespace

class TestTranslation : public QObject {
    Q_OBJECT

private:
    // The English menu texts, taken before any test installs a translation.
    QStringList m_english;

private slots:
    void initTestCase()
    {
        m_english = contextMenuTexts();
        QVERIFY(m_english.contains(QStringLiteral("&Undo")));
        QVERIFY(m_english.contains(QStringLiteral("Select All")));
    }

    void applicationSpeaksRussianWhateverTheLocale()
    {
        const QString file = QDir(TQtTranslation::DefaultFolder()).filePath(QStringLiteral("qtbase_ru.qm"));
        QVERIFY2(QFile::exists(file), qPrintable(file + " is missing (Debian package qt6-translations-l10n)"));
        // An English default locale shows that the translation does not follow the locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

        auto application = std::make_unique<TApplication>();
        const QStringList russian = contextMenuTexts();
        // The same count of entries: every action is still there, only its text changed.
        QCOMPARE(russian.size(), m_english.size());
        for (const QString& text : russian)
            QVERIFY2(hasCyrillic(text), qPrintable(text));

        // The translation belongs to the application object and ends with it.
        application.reset();
        QCOMPARE(contextMenuTexts(), m_english);
    }

    void missingTranslationLeavesQtsEnglish_data()
    {
        QTest::addColumn<QString>("contents");
        QTest::newRow("no file") << QString();
        QTest::newRow("a file that is no translation") << QStringLiteral("not a translation");
    }

    void missingTranslationLeavesQtsEnglish()
    {
        QFETCH(QString, contents);
        TestDir folder;
        // The null QString of the no-file row leaves the folder without any qtbase_ru.qm.
        if (!contents.isNull())
            folder.makeFile("qtbase_ru.qm", contents.toStdString());

        TQtTranslation translation;
        // Load gets a folder and looks for qtbase_ru.qm in it; false here means nothing was
        // installed, which the next check confirms.
        QVERIFY(!translation.Load(QString::fromStdString(folder.path())));
        QCOMPARE(contextMenuTexts(), m_english);

        // A good folder afterwards still works.
        QVERIFY(translation.Load(TQtTranslation::DefaultFolder()));
        QVERIFY(contextMenuTexts() != m_english);
    }
};

QTEST_MAIN(TestTranslation)
#include "tst_translation.moc"
