#include "platform/CurrentFolder.h"

#include "tests/support/TestDir.h"

#include <QTest>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::CurrentFolder;
using platform::FolderPath;
using platform::SysError;

class TestCurrentFolder : public QObject {
    Q_OBJECT

private slots:
    void init() { QCOMPARE(CurrentFolder::read(m_start), SysError()); }
    // Every test moves the process; the next one starts where this one did.
    void cleanup() { QCOMPARE(::chdir(m_start.native().c_str()), 0); }

    void readsTheFolderEntered_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("plain") << "photos";
        QTest::newRow("cyrillic and a blank") << "Фото 2007";
        QTest::newRow("backslash in the name") << "a\\b";
        QTest::newRow("longer than the first buffer")
            << QString(120, 'x') + "/" + QString(120, 'y') + "/" + QString(120, 'z');
    }
    void readsTheFolderEntered()
    {
        QFETCH(QString, relative);
        const TestDir dir;
        const std::string path = dir.makeFolder(relative.toStdString());
        QCOMPARE(::chdir(path.c_str()), 0);
        FolderPath folder;
        QCOMPARE(CurrentFolder::read(folder), SysError());
        QCOMPARE(QString::fromStdString(folder.native()), QString::fromStdString(path));
    }

    void readsTheRoot()
    {
        QCOMPARE(::chdir("/"), 0);
        FolderPath folder;
        QCOMPARE(CurrentFolder::read(folder), SysError());
        QCOMPARE(folder, FolderPath("/"));
    }

    // The panels keep their previous folder when the current one is gone, so
    // reading must fail and leave the caller's folder alone.
    void removedFolderIsAnError()
    {
        const TestDir dir;
        const std::string doomed = dir.makeFolder("doomed");
        QCOMPARE(::chdir(doomed.c_str()), 0);
        QCOMPARE(::rmdir(doomed.c_str()), 0);
        FolderPath folder(dir.path());
        QCOMPARE(CurrentFolder::read(folder), SysError(ENOENT));
        QCOMPARE(folder.native(), dir.path());
    }

    // Deeper than PATH_MAX: built and removed one level at a time, since no
    // whole path to it can be handed to the system.
    void pathLongerThanPathMax()
    {
        const TestDir dir;
        QCOMPARE(::chdir(dir.path().c_str()), 0);
        const std::string name(200, 'd');
        const int depth = 25;
        for (int i = 0; i < depth; ++i) {
            QCOMPARE(::mkdir(name.c_str(), 0700), 0);
            QCOMPARE(::chdir(name.c_str()), 0);
        }
        FolderPath folder;
        const SysError error = CurrentFolder::read(folder);
        for (int i = 0; i < depth; ++i) {
            QCOMPARE(::chdir(".."), 0);
            QCOMPARE(::rmdir(name.c_str()), 0);
        }
        QCOMPARE(error, SysError());
        QCOMPARE(folder.native().size(), dir.path().size() + depth * (name.size() + 1));
        QVERIFY(folder.native().starts_with(dir.path() + "/" + name + "/"));
    }

private:
    FolderPath m_start;
};

QTEST_GUILESS_MAIN(TestCurrentFolder)
#include "tst_currentfolder.moc"
