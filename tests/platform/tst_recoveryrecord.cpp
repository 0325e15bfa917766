#include "platform/RecoveryRecord.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

using platform::RecoveryRecord;
using Kind = RecoveryRecord::Kind;

Q_DECLARE_METATYPE(RecoveryRecord::Kind)

namespace {

struct stat statOf(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + path);
    return status;
}

std::size_t recordFiles(const std::string& folder)
{
    if (!std::filesystem::exists(folder))
        return 0;
    return std::size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

} // namespace

class TestRecoveryRecord : public QObject {
    Q_OBJECT

private slots:
    // A record left by a process that ended mid-copy: what its clean-up does
    // with the file it names, depending on what stands under that name now.
    void cleanUpRemovesOnlyWhatTheRecordMade_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("fileStays");
        QTest::addColumn<bool>("recordStays");
        QTest::newRow("hidden temporary file") << Kind::Temporary << "as left" << false << false;
        QTest::newRow("half-made copy under its name") << Kind::Final << "as left" << false << false;
        QTest::newRow("copy completed, record not cleared") << Kind::Final << "complete" << true << false;
        QTest::newRow("another file under the name") << Kind::Final << "replaced" << true << false;
        QTest::newRow("name gone") << Kind::Temporary << "removed" << false << false;
        QTest::newRow("disk not there") << Kind::Final << "folder gone" << false << true;
    }
    void cleanUpRemovesOnlyWhatTheRecordMade()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, situation);
        QFETCH(bool, fileStays);
        QFETCH(bool, recordStays);
        const TestDir dir;
        const std::string records = dir.path() + "/state/tarvek";
        const std::string destination = dir.makeFolder("destination");
        const std::string path = dir.makeFile("destination/Copy00001.Jpg", "half");
        const struct stat created = statOf(path);
        struct timespec sourceTime { };
        sourceTime.tv_sec = 1000000000;
        {
            RecoveryRecord record(records);
            QVERIFY(record.begin(path, created, kind, 8, sourceTime, kind == Kind::Final).ok());
            // Ends with the entry in place, as a killed process leaves it.
        }
        QCOMPARE(recordFiles(records), std::size_t(1));

        if (situation == "complete") {
            dir.makeFile("destination/Copy00001.Jpg", "complete");
            const struct timespec times[2] = {sourceTime, sourceTime};
            QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        } else if (situation == "replaced") {
            // Made while the listed file still stands, so it cannot reuse its inode.
            dir.makeFile("destination/other", "someone else's");
            std::filesystem::rename(destination + "/other", path);
        } else if (situation == "removed") {
            std::filesystem::remove(path);
        } else if (situation == "folder gone") {
            std::filesystem::rename(destination, dir.path() + "/away");
        }

        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        if (situation != "folder gone" && situation != "removed")
            QCOMPARE(std::filesystem::exists(path), fileStays);
        QCOMPARE(recordFiles(records), std::size_t(recordStays ? 1 : 0));

        if (situation == "folder gone") {
            // Back again: the entry is acted on now.
            std::filesystem::rename(dir.path() + "/away", destination);
            QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
            QVERIFY(!std::filesystem::exists(path));
            QCOMPARE(recordFiles(records), std::size_t(0));
        }
    }

    // Killed between listing a name and creating it, or just after: an empty
    // file made then is removed; a file with data under the name was never
    // this creation's and stays.
    void cleanUpAfterACreationCutShort_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("fileStays");
        QTest::newRow("killed before the creation") << QByteArray() << false << false;
        QTest::newRow("killed after the creation") << QByteArray() << true << false;
        QTest::newRow("someone else's file") << QByteArray("data") << true << true;
    }
    void cleanUpAfterACreationCutShort()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, created);
        QFETCH(bool, fileStays);
        const TestDir dir;
        const std::string records = dir.path() + "/state";
        const std::string path = dir.pathOf("Copy00001.Jpg");
        {
            RecoveryRecord record(records);
            QVERIFY(record.begin(path, statOf(dir.path()), Kind::Final, 0, {}, false).ok());
            QVERIFY(record.beginCreating(path, statOf(dir.path()).st_dev, true).ok());
        }
        if (created)
            dir.makeFile("Copy00001.Jpg", contents.toStdString());
        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        QCOMPARE(std::filesystem::exists(path), fileStays);
        QCOMPARE(recordFiles(records), std::size_t(0));
    }

    // A process that is alive holds its record: another clean-up leaves both
    // the record and the copy in progress alone.
    void aLiveRecordIsLeftAlone()
    {
        const TestDir dir;
        const std::string records = dir.path() + "/state";
        const std::string path = dir.makeFile("Copy00001.Jpg", "in progress");
        RecoveryRecord record(records);
        QVERIFY(record.begin(path, statOf(path), Kind::Final, 100, {}, false).ok());
        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        QVERIFY(std::filesystem::exists(path));
        QCOMPARE(recordFiles(records), std::size_t(1));
        QVERIFY(record.clear().ok());
    }

    // A cleared record leaves no file; a record that cannot be read as one
    // makes nothing be removed; a missing folder is nothing to clean.
    void clearedTornAndMissingRecords()
    {
        const TestDir dir;
        const std::string records = dir.path() + "/state";
        const std::string path = dir.makeFile("Copy00001.Jpg", "done");
        {
            RecoveryRecord record(records);
            QVERIFY(record.begin(path, statOf(path), Kind::Temporary, 4, {}, false).ok());
            QVERIFY(record.clear().ok());
        }
        QCOMPARE(recordFiles(records), std::size_t(0));

        dir.makeFile("state/copying-1-0", "tarvek-recovery 1\nT\n12");
        QVERIFY(RecoveryRecord::removeUnfinished(records).ok());
        QVERIFY(std::filesystem::exists(path));
        QCOMPARE(recordFiles(records), std::size_t(0));

        QVERIFY(RecoveryRecord::removeUnfinished(dir.path() + "/nowhere").ok());
        QVERIFY(RecoveryRecord::removeUnfinished(std::string()).ok());
    }

    void defaultFolderFollowsXdg_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG_STATE_HOME") << QByteArray("/x/state") << QByteArray("/home/ann") << "/x/state/tarvek";
        QTest::newRow("HOME only") << QByteArray() << QByteArray("/home/ann") << "/home/ann/.local/state/tarvek";
        QTest::newRow("relative XDG_STATE_HOME")
            << QByteArray("state") << QByteArray("/home/ann") << "/home/ann/.local/state/tarvek";
        QTest::newRow("neither") << QByteArray() << QByteArray() << "";
    }
    void defaultFolderFollowsXdg()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, folder);
        const QByteArray savedState = qgetenv("XDG_STATE_HOME");
        const QByteArray savedHome = qgetenv("HOME");
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("XDG_STATE_HOME", stateHome);
        set("HOME", home);
        const std::string found = RecoveryRecord::defaultFolder();
        set("XDG_STATE_HOME", savedState);
        set("HOME", savedHome);
        QCOMPARE(QString::fromStdString(found), folder);
    }
};

QTEST_GUILESS_MAIN(TestRecoveryRecord)
#include "tst_recoveryrecord.moc"
