/*
 * Checks FolderPath's text handling: join puts exactly one slash between a folder and a name, and
 * parent and name split a folder into the folder holding it and its last component. Both tests are
 * data-driven, turning QString rows into std::string for the calls and back for the comparison.
 */
#include "platform/FolderPath.h"

#include <QTest>

using platform::FolderPath;

class TestFolderPath : public QObject {
    Q_OBJECT

private slots:
    void join_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("joined");
        // The root already ends in a slash, so join must not add a second one.
        QTest::newRow("root gets one slash") << "/"
                                             << "a.jpg"
                                             << "/a.jpg";
        QTest::newRow("folder gets one slash") << "/home/ann"
                                               << "a.jpg"
                                               << "/home/ann/a.jpg";
        // Both trailing slashes are dropped, not just the last, before the name is added.
        QTest::newRow("trailing slash dropped") << "/home/ann//"
                                                << "a.jpg"
                                                << "/home/ann/a.jpg";
        // Only a slash separates components, so a backslash stays inside the name on either side.
        QTest::newRow("backslash is part of a name") << "/srv/a\\b"
                                                     << "c\\d"
                                                     << "/srv/a\\b/c\\d";
        QTest::newRow("cyrillic") << "/home/ann/Фото"
                                  << "Снимок.jpg"
                                  << "/home/ann/Фото/Снимок.jpg";
    }
    void join()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, joined);
        const FolderPath path(folder.toStdString());
        QCOMPARE(QString::fromStdString(path.join(name.toStdString())), joined);
    }

    void parentAndName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        // The root is its own parent and has an empty name.
        QTest::newRow("root") << "/"
                              << "/"
                              << "";
        QTest::newRow("below root") << "/home"
                                    << "/"
                                    << "home";
        // Only the last component is split off, and multibyte letters stay whole.
        QTest::newRow("deeper") << "/home/ann/Фото"
                                << "/home/ann"
                                << "Фото";
    }
    void parentAndName()
    {
        QFETCH(QString, folder);
        QFETCH(QString, parent);
        QFETCH(QString, name);
        const FolderPath path(folder.toStdString());
        QCOMPARE(QString::fromStdString(path.parent().native()), parent);
        QCOMPARE(QString::fromStdString(std::string(path.name())), name);
    }
};

QTEST_GUILESS_MAIN(TestFolderPath)
#include "tst_folderpath.moc"
