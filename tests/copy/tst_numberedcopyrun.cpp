#include "copy/EConvertError.h"
#include "copy/MakeCopyName.h"
#include "copy/NumberedCopyRun.h"
#include "platform/DriveTable.h"
#include "platform/FolderIdentity.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/StopAndWait.h"
#include "tests/support/TestDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

using platform::FolderPath;

Q_DECLARE_METATYPE(ScratchVolume::Kind)

namespace {

// Set in main: why the test cannot have mounts of its own, or empty.
std::string mountsRefused;

const std::string collection = "Zandrels_collections";
const std::string extension = ".Jpg";

// A source folder with files of the given sizes, "file0".."fileN-1", and an
// empty destination beside it.
struct RunFixture {
    TestDir dir;
    FolderPath source{dir.makeFolder("source")};
    FolderPath destination{dir.makeFolder("destination")};
    std::vector<std::string> names;
    std::uint64_t totalBytes = 0;

    explicit RunFixture(const std::vector<std::size_t>& sizes)
    {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            names.push_back("file" + std::to_string(i));
            dir.makeFile("source/" + names.back(), std::string(sizes[i], char('a' + i % 26)));
            totalBytes += sizes[i];
        }
    }

    std::size_t copyCount() const
    {
        return std::size_t(std::distance(std::filesystem::directory_iterator(destination.native()),
                                         std::filesystem::directory_iterator()));
    }
};

// A fake system root whose root file system comes from one disk, removable or
// not, or from memory; the table it gives maps every real folder to C:.
platform::DriveTable rootTable(const TestDir& root, const std::string& type, bool removable)
{
    const std::string source = type == "tmpfs" ? "tmpfs" : "/dev/sdb1";
    root.makeFile("proc/self/mountinfo", "20 1 8:17 / / rw,relatime shared:1 - " + type + " " + source + " rw\n");
    root.makeFile("sys/devices/pci0000:00/block/sdb/removable", removable ? "1\n" : "0\n");
    root.makeFolder("sys/block");
    root.makeLink("sys/block/sdb", "../devices/pci0000:00/block/sdb");
    return platform::DriveTable::read(root.path());
}

} // namespace

class TestNumberedCopyRun : public QObject {
    Q_OBJECT

private slots:
    // The progress the window shows is read on another thread while the copies
    // go on: it only rises, counts bytes (so a single big file moves it) and
    // ends full, failed copies counting as done.
    void progressRisesToTheWholeByBytes_data()
    {
        QTest::addColumn<std::vector<std::size_t>>("sizes");
        QTest::addColumn<bool>("firstTargetTaken");
        QTest::newRow("one big file") << std::vector<std::size_t>{48u << 20} << false;
        QTest::newRow("several files") << std::vector<std::size_t>{3u << 20, 0, 5u << 20, 1} << false;
        QTest::newRow("failed copy counts as done") << std::vector<std::size_t>{4u << 20, 4u << 20} << true;
    }
    void progressRisesToTheWholeByBytes()
    {
        QFETCH(std::vector<std::size_t>, sizes);
        QFETCH(bool, firstTargetTaken);
        const RunFixture fixture(sizes);
        if (firstTargetTaken)
            fixture.dir.makeFile("destination/Zandrels_collections00001.Jpg", "taken");
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        QCOMPARE(run.CurrentProgress().Fraction(), 0.0);

        double last = 0.0;
        run.Start();
        while (!run.Ended()) {
            const NumberedCopyRun::Progress progress = run.CurrentProgress();
            QVERIFY(progress.copiedBytes <= fixture.totalBytes);
            QVERIFY(progress.Fraction() >= last);
            QVERIFY(progress.Fraction() <= 1.0);
            last = progress.Fraction();
        }
        run.Wait();
        const NumberedCopyRun::Progress end = run.CurrentProgress();
        QCOMPARE(end.phase, NumberedCopyRun::Phase::Ended);
        QCOMPARE(end.totalBytes, fixture.totalBytes);
        QCOMPARE(end.copiedBytes, fixture.totalBytes);
        QCOMPARE(end.Fraction(), 1.0);
        QCOMPARE(fixture.copyCount(), sizes.size());
        // A copy that failed on a taken name left that file as it was, and the
        // next file still got its own number.
        if (firstTargetTaken) {
            QCOMPARE(TestDir::readFile(fixture.destination.join("Zandrels_collections00001.Jpg")),
                     std::string("taken"));
            QCOMPARE(TestDir::readFile(fixture.destination.join("Zandrels_collections00002.Jpg")),
                     std::string(sizes[1], 'b'));
        }
    }

    void badStartRaisesBeforeAnyCopy()
    {
        const RunFixture fixture({10});
        QVERIFY_THROWS_EXCEPTION(
            EConvertError,
            NumberedCopyRun("1x", fixture.source, fixture.names, fixture.destination, collection, extension));
        QCOMPARE(fixture.copyCount(), std::size_t(0));
    }

    // The window's loop ends from this call, on the run's thread: by then
    // every copy is whole and the run says it has ended.
    void endedIsCalledOnceAfterTheLastCopy()
    {
        const RunFixture fixture({1u << 20, 1u << 20, 1u << 20});
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        std::atomic<int> calls{0};
        std::atomic<bool> endedSeen{false};
        std::atomic<std::size_t> copiesSeen{0};
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> onOtherThread{false};
        run.Start([&] {
            ++calls;
            endedSeen = run.Ended();
            copiesSeen = fixture.copyCount();
            onOtherThread = std::this_thread::get_id() != caller;
        });
        run.Wait();
        QCOMPARE(calls.load(), 1);
        QVERIFY(endedSeen.load());
        QVERIFY(onOtherThread.load());
        QCOMPARE(copiesSeen.load(), std::size_t(3));
        QCOMPARE(TestDir::readFile(fixture.destination.join("Zandrels_collections00002.Jpg")),
                 std::string(1u << 20, 'b'));
    }

    void emptyListEndsAtOnce()
    {
        const RunFixture fixture({});
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        std::atomic<bool> called{false};
        run.Start([&] { called = true; });
        run.Wait();
        QVERIFY(called.load());
        QCOMPARE(run.CurrentProgress().Fraction(), 1.0);
    }

    void startsOnlyOnce()
    {
        const RunFixture fixture({1});
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        run.Start();
        QVERIFY_THROWS_EXCEPTION(std::logic_error, run.Start());
        run.Wait();
        QCOMPARE(fixture.copyCount(), std::size_t(1));
    }

    // Only a run into a removable drive ends by writing its file system out,
    // so that the stick can be pulled when the button pops up.
    void flushesOnlyARemovableDestination_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("removable");
        QTest::addColumn<bool>("flushes");
        QTest::newRow("removable disk") << "vfat" << true << true;
        QTest::newRow("fixed disk") << "ext4" << false << false;
        QTest::newRow("ram disk") << "tmpfs" << false << false;
    }
    void flushesOnlyARemovableDestination()
    {
        QFETCH(QString, type);
        QFETCH(bool, removable);
        QFETCH(bool, flushes);
        const TestDir root;
        const platform::DriveTable drives = rootTable(root, type.toStdString(), removable);
        const RunFixture fixture({2u << 20, 3});
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        run.SetDestinationDrive(drives.driveOf(fixture.destination));
        QCOMPARE(run.FlushAtEnd(), flushes);

        bool flushSeen = false;
        run.Start();
        while (!run.Ended()) {
            const NumberedCopyRun::Progress progress = run.CurrentProgress();
            if (progress.phase == NumberedCopyRun::Phase::Flushing) {
                flushSeen = true;
                QCOMPARE(progress.copiedBytes, fixture.totalBytes);
                QVERIFY(progress.Fraction() < 1.0);
            }
        }
        run.Wait();

        QCOMPARE(run.FlushOutcome().has_value(), flushes);
        if (flushes)
            QVERIFY2(run.FlushOutcome()->ok(), run.FlushOutcome()->message().c_str());
        QVERIFY(!flushSeen || flushes);
        QCOMPARE(fixture.copyCount(), std::size_t(2));
    }

    // A folder that cannot be opened for the flush is reported, not raised:
    // the copies stand, the run ends normally.
    // While the file system is written out at the end, the bar never stands
    // still and never shows full: only the run's end fills it.
    void flushKeepsTheBarMoving()
    {
        NumberedCopyRun::Progress progress;
        progress.flushes = true;
        progress.phase = NumberedCopyRun::Phase::Copying;
        progress.copiedBytes = progress.totalBytes = 5000;
        double before = progress.Fraction();
        progress.phase = NumberedCopyRun::Phase::Flushing;
        for (const double seconds : {0.0, 0.1, 0.5, 1.0, 3.0, 10.0}) {
            progress.flushSeconds = seconds;
            const double fraction = progress.Fraction();
            QVERIFY2(seconds == 0.0 ? fraction >= before : fraction > before, qPrintable(QString::number(seconds)));
            QVERIFY(fraction < 1.0);
            before = fraction;
        }
        progress.phase = NumberedCopyRun::Phase::Ended;
        QCOMPARE(progress.Fraction(), 1.0);
    }

    void failedFlushEndsTheRunNormally()
    {
        const RunFixture fixture({5});
        NumberedCopyRun run("1", fixture.source, fixture.names, FolderPath(fixture.dir.pathOf("missing")), collection,
                            extension);
        run.SetFlushAtEnd(true);
        run.Start();
        run.Wait();
        QVERIFY(run.FlushOutcome().has_value());
        QCOMPARE(run.FlushOutcome()->code(), ENOENT);
        QVERIFY(run.Ended());
    }

    // A stop asked for while the copies go on: the copies made stay whole,
    // the one in progress leaves nothing, and no other starts.
    void stopKeepsFinishedCopiesAndStartsNoMore()
    {
        const RunFixture fixture({1024, 1024, 64u << 20, 64u << 20});
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        run.SetRecordFolder(fixture.dir.pathOf("state"));
        run.Start();
        while (!run.Ended() && run.CurrentProgress().copiedBytes < 2048) { }
        run.RequestStop();
        run.Wait();

        const RunOutcome& outcome = run.Outcome();
        QVERIFY(outcome.stopped);
        QVERIFY(outcome.failures.empty());
        QVERIFY2(outcome.copied >= 2 && outcome.copied < 4, std::to_string(outcome.copied).c_str());
        QCOMPARE(fixture.copyCount(), outcome.copied);
        for (std::size_t i = 0; i < outcome.copied; ++i) {
            const std::string name = collection + "0000" + std::to_string(i + 1) + extension;
            QCOMPARE(TestDir::readFile(fixture.destination.join(name)),
                     TestDir::readFile(fixture.source.join(fixture.names[i])));
        }
    }

    // The outcome names each failed file with its reason, and finds a start
    // number whose names are all free in the destination as it is after the run.
    void outcomeListsFailuresAndAFreeStart()
    {
        const RunFixture fixture({3, 4, 5});
        fixture.dir.makeFile("destination/Zandrels_collections00002.Jpg", "taken");
        fixture.dir.makeFile("destination/Zandrels_collections00004.Jpg", "taken");
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        run.Start();
        run.Wait();
        const RunOutcome& outcome = run.Outcome();
        QCOMPARE(outcome.listed, std::size_t(3));
        QCOMPARE(outcome.copied, std::size_t(2));
        QVERIFY(!outcome.stopped);
        QCOMPARE(outcome.failures.size(), std::size_t(1));
        QCOMPARE(outcome.failures[0].fileName, std::string("file1"));
        QCOMPARE(outcome.failures[0].code, EEXIST);
        QCOMPARE(TestDir::readFile(fixture.destination.join("Zandrels_collections00002.Jpg")), std::string("taken"));
        QCOMPARE(outcome.freeStart, std::optional<std::int32_t>(5));
    }

    // A run cut short and then repeated from the same start makes only the
    // missing copies: the ones the first run made count as already there,
    // not as taken names, and ask for no other start number. Where some names
    // hold other files (one a look-alike: the size and time of the file it
    // stands for, other bytes), those fail as taken, and the start number
    // suggested for them copies the whole list.
    void repeatedRunMakesOnlyTheMissingCopies_data()
    {
        QTest::addColumn<bool>("othersThere");
        QTest::newRow("the rest free") << false;
        QTest::newRow("two names held by other files") << true;
    }
    void repeatedRunMakesOnlyTheMissingCopies()
    {
        QFETCH(bool, othersThere);
        const RunFixture fixture({300, 70u << 10, 5, 9, 11, 0});
        const auto nameOf = [](int number) { return MakeCopyName(collection, number, extension, {}).name; };
        {
            const std::vector<std::string> firstHalf(fixture.names.begin(), fixture.names.begin() + 3);
            NumberedCopyRun cutShort("1", fixture.source, firstHalf, fixture.destination, collection, extension);
            cutShort.SetRecordFolder(fixture.dir.pathOf("state"));
            cutShort.Start();
            cutShort.Wait();
            QCOMPARE(cutShort.Outcome().copied, std::size_t(3));
        }
        if (othersThere) {
            const std::string lookAlike = fixture.dir.makeFile("destination/" + nameOf(5), std::string(11, 'z'));
            const struct stat original = TestDir::statOf(fixture.source.join(fixture.names[4]));
            TestDir::setTimes(lookAlike, original.st_atim, original.st_mtim);
            fixture.dir.makeFile("destination/" + nameOf(6), "someone else's");
        }

        NumberedCopyRun again("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        again.SetRecordFolder(fixture.dir.pathOf("state"));
        again.Start();
        again.Wait();
        const RunOutcome& outcome = again.Outcome();
        QCOMPARE(outcome.alreadyThere, std::size_t(3));
        QCOMPARE(outcome.copied, std::size_t(othersThere ? 1 : 3));
        QCOMPARE(outcome.Complete(), !othersThere);
        QCOMPARE(fixture.copyCount(), std::size_t(6));
        for (int number = 1; number <= 4; ++number)
            QCOMPARE(TestDir::readFile(fixture.destination.join(nameOf(number))),
                     TestDir::readFile(fixture.source.join(fixture.names[std::size_t(number - 1)])));
        // The undo is the repeated run's own: it holds only the copies it made.
        QCOMPARE(again.TakeUndo().Count(), outcome.copied);
        if (!othersThere) {
            QVERIFY(outcome.failures.empty());
            QCOMPARE(outcome.freeStart, std::optional<std::int32_t>());
            return;
        }
        QCOMPARE(outcome.failures.size(), std::size_t(2));
        QCOMPARE(outcome.failures[0].fileName, fixture.names[4]);
        QCOMPARE(outcome.failures[1].fileName, fixture.names[5]);
        QCOMPARE(TestDir::readFile(fixture.destination.join(nameOf(5))), std::string(11, 'z'));
        QCOMPARE(outcome.freeStart, std::optional<std::int32_t>(7));
        NumberedCopyRun suggested(std::to_string(*outcome.freeStart), fixture.source, fixture.names,
                                  fixture.destination, collection, extension);
        suggested.Start();
        suggested.Wait();
        QCOMPARE(suggested.Outcome().copied, fixture.names.size());
        QVERIFY(suggested.Outcome().Complete());
    }

    // A run repeated onto a disk that is still full finds the copies the
    // first run made there, though their room is not left: they count as
    // already there, and only the ones that do not fit fail for room.
    void repeatOntoADiskStillFull()
    {
        if (!mountsRefused.empty())
            QSKIP(mountsRefused.c_str());
        const RunFixture fixture({60u << 10, 60u << 10, 60u << 10, 60u << 10});
        const std::string disk = fixture.dir.makeFolder("disk");
        QVERIFY2(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k") == 0, "cannot mount a small tmpfs");
        const std::unique_ptr<const std::string, void (*)(const std::string*)> unmount(
            &disk, [](const std::string* path) { ::umount2(path->c_str(), MNT_DETACH); });
        RunOutcome outcomes[2];
        for (RunOutcome& outcome : outcomes) {
            NumberedCopyRun run("1", fixture.source, fixture.names, FolderPath(disk), collection, extension);
            run.SetRecordFolder({});
            run.Start();
            run.Wait();
            outcome = run.Outcome();
        }
        const std::size_t fitted = outcomes[0].copied;
        QVERIFY2(fitted > 0 && fitted < fixture.names.size(), std::to_string(fitted).c_str());
        QCOMPARE(outcomes[1].copied, std::size_t(0));
        QCOMPARE(outcomes[1].alreadyThere, fitted);
        QCOMPARE(outcomes[1].failures.size(), fixture.names.size() - fitted);
        for (const RunOutcome::Failure& failure : outcomes[1].failures)
            QCOMPARE(RunOutcome::ReasonOf(failure), RunOutcome::Reason::NoSpace);
        QCOMPARE(outcomes[1].freeStart, std::optional<std::int32_t>());
    }

    // The free start number is looked for as the destination compares names:
    // on FAT and exFAT a name taken in other letters is taken, and the start
    // number suggested copies the whole list; on tmpfs those names are others.
    void freeStartComparesNamesAsTheDestination_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<std::size_t>("taken");
        QTest::newRow("FAT through FUSE") << ScratchVolume::FatFuse << std::size_t(3);
        QTest::newRow("exFAT through FUSE") << ScratchVolume::ExfatFuse << std::size_t(3);
        QTest::newRow("tmpfs") << ScratchVolume::Tmpfs << std::size_t(0);
    }
    void freeStartComparesNamesAsTheDestination()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(std::size_t, taken);
        if (!mountsRefused.empty())
            QSKIP(mountsRefused.c_str());
        const RunFixture fixture({10, 20, 30});
        const std::string card = fixture.dir.makeFolder("card");
        ScratchVolume volume;
        if (const auto refused = volume.mount(kind, fixture.dir.pathOf("card.img"), card, off_t(32) << 20);
            !refused.empty())
            QSKIP(refused.c_str());
        for (const char* name :
             {"zandrels_collections00001.jpg", "zandrels_collections00002.jpg", "ZANDRELS_COLLECTIONS00003.JPG"})
            TestDir::writeFile(card + "/" + name, "earlier");

        NumberedCopyRun run("1", fixture.source, fixture.names, FolderPath(card), "Zandrels_Collections", extension);
        run.SetRecordFolder({});
        run.Start();
        run.Wait();
        const RunOutcome& outcome = run.Outcome();
        QCOMPARE(outcome.failures.size(), taken);
        QCOMPARE(outcome.alreadyThere, std::size_t(0));
        if (taken == 0) {
            QCOMPARE(outcome.freeStart, std::optional<std::int32_t>());
            return;
        }
        QCOMPARE(outcome.freeStart, std::optional<std::int32_t>(4));
        NumberedCopyRun suggested("4", fixture.source, fixture.names, FolderPath(card), "Zandrels_Collections",
                                  extension);
        suggested.SetRecordFolder({});
        suggested.Start();
        suggested.Wait();
        QCOMPARE(suggested.Outcome().copied, fixture.names.size());
        QVERIFY(suggested.Outcome().Complete());
        QCOMPARE(TestDir::readFile(card + "/Zandrels_Collections00006.Jpg"), std::string(30, 'c'));
    }

    // What the end's callback raises reaches Wait instead of ending the
    // process; settings that the thread reads cannot change once it runs.
    void theRunsThreadRaisesNothingAndReadsSettledSettings()
    {
        const RunFixture fixture({10});
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        run.Start([] { throw std::runtime_error("from the callback"); });
        QVERIFY_THROWS_EXCEPTION(std::logic_error, run.SetFlushAtEnd(true));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, run.Wait());
        QVERIFY(run.Ended());
        QCOMPARE(fixture.copyCount(), std::size_t(1));
    }

    // A run stopped while its thread is blocked on a disk that does not
    // answer (the FAT server stopped) is abandoned: the caller goes on at
    // once, nothing waits for the thread and it never calls back; once the
    // disk answers the thread removes the copy it was making, lets go of
    // what it holds and ends. The process's end does not wait for it either.
    void abandonedRunEndsOnItsOwnOnceTheDiskAnswers()
    {
        if (!mountsRefused.empty())
            QSKIP(mountsRefused.c_str());
        const TestDir dir;
        const FolderPath source(dir.makeFolder("source"));
        std::vector<std::string> names;
        std::map<std::string, std::string> expected;
        for (int i = 0; i < 3; ++i) {
            names.push_back("photo" + std::to_string(i) + ".jpg");
            const std::string data = TestDir::randomBytes(std::size_t(8) << 20, unsigned(i + 1));
            dir.makeFile("source/" + names.back(), data);
            expected[MakeCopyName(collection, i + 1, extension, {}).name] = data;
        }
        const std::string mountPoint = dir.makeFolder("volume");
        ScratchVolume volume;
        if (const auto refused = volume.mount(ScratchVolume::FatFuse, dir.path() + "/volume.img", mountPoint);
            !refused.empty())
            QSKIP(refused.c_str());
        const pid_t server = volume.serverPid();
        QVERIFY2(server != 0, "the FAT server's process was not found");
        // The server goes on before the volume is taken down, whatever fails.
        const std::unique_ptr<const pid_t, void (*)(const pid_t*)> goOn(
            &server, [](const pid_t* pid) { ::kill(*pid, SIGCONT); });

        std::atomic<int> callbacks{0};
        std::atomic<bool> released{false};
        auto run = std::make_unique<NumberedCopyRun>("1", source, names, FolderPath(mountPoint), collection, extension);
        run->SetRecordFolder(dir.makeFolder("state"));
        run->Start([&callbacks] { ++callbacks; });
        QVERIFY(QTest::qWaitFor(
            [&] { return run->CurrentProgress().copiedBytes >= (std::uint64_t(1) << 20) || run->Ended(); }, 10000));
        const std::string holdRefused = stopAndWait(server);
        QVERIFY2(holdRefused.empty(), holdRefused.c_str());
        run->RequestStop();
        QTest::qWait(200);
        QVERIFY2(!run->Ended(), "the run ended before its disk stopped answering");

        QElapsedTimer clock;
        clock.start();
        QVERIFY(run->Abandon(std::shared_ptr<void>(new int(0), [&released](void* held) {
            delete static_cast<int*>(held);
            released = true;
        })));
        const RunOutcome outcome = run->Outcome();
        QVERIFY(!NumberedCopyRun::StopEveryRun(std::chrono::milliseconds(100)));
        run.reset();
        const qint64 gone = clock.elapsed();
        qInfo("abandoned, waited for at the end and destroyed in %lld ms", gone);
        QVERIFY2(gone < 500, qPrintable(QString("the abandoned run took %1 ms to go").arg(gone)));
        QVERIFY(!released);
        QVERIFY(outcome.stopped);
        QVERIFY(outcome.abandoned);
        QVERIFY(outcome.copied < names.size());

        ::kill(server, SIGCONT);
        QVERIFY2(QTest::qWaitFor([&] { return released.load(); }, 10000),
                 "the abandoned thread did not end once its disk answered");
        QVERIFY(NumberedCopyRun::StopEveryRun(std::chrono::milliseconds(0)));
        QCOMPARE(callbacks.load(), 0);
        for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) {
            const std::string name = entry.path().filename().string();
            const auto copy = expected.find(name);
            QVERIFY2(copy != expected.end() && TestDir::readFile(entry.path().string()) == copy->second,
                     qPrintable(QString::fromStdString("left in the destination: " + name)));
        }
    }

    // The source's names were read from one folder: where the source path
    // leads elsewhere by the run (another card at the same mount point, no
    // card, the folder removed or replaced, or its mount seen to go), the run
    // copies nothing, even where the names are there, and tells each file.
    void sourceFolderNoLongerTheOneReadCopiesNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the folder the list was read from") << "none";
        QTest::newRow("another card at the same place") << "swap";
        QTest::newRow("the card pulled out") << "pull";
        QTest::newRow("the folder removed") << "remove";
        QTest::newRow("another folder of that name") << "replace";
        QTest::newRow("its mount seen to go") << "mountLeft";
    }
    void sourceFolderNoLongerTheOneReadCopiesNothing()
    {
        QFETCH(QString, change);
        const bool mounts = change == "swap" || change == "pull";
        if (mounts && !mountsRefused.empty())
            QSKIP(mountsRefused.c_str());
        const TestDir dir;
        const std::string card = dir.makeFolder("card");
        const std::vector<std::string> names{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"};
        const auto fill = [&](const char* data) {
            for (const std::string& name : names)
                TestDir::writeFile(card + "/" + name, data);
        };
        if (mounts)
            QVERIFY(::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=64k") == 0);
        fill("card 1");
        platform::FolderIdentity read;
        QVERIFY(platform::FolderIdentity::read(card, read).ok());
        if (change == "mountLeft")
            read.mountLeft = true;
        const FolderPath source = FolderPath(card).withIdentity(read);
        const FolderPath destination(dir.makeFolder("destination"));

        if (mounts)
            QVERIFY(::umount2(card.c_str(), 0) == 0);
        if (change == "swap") {
            QVERIFY(::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=64k") == 0);
            fill("card 2");
        } else if (change == "remove") {
            std::filesystem::remove_all(card);
        } else if (change == "replace") {
            std::filesystem::rename(card, dir.pathOf("card 1"));
            dir.makeFolder("card");
            fill("another");
        }
        NumberedCopyRun run("1", source, names, destination, collection, extension);
        run.Start();
        run.Wait();
        if (change == "swap")
            QVERIFY(::umount2(card.c_str(), 0) == 0);
        const RunOutcome& outcome = run.Outcome();
        if (change == "none") {
            QCOMPARE(outcome.copied, names.size());
            QVERIFY(outcome.failures.empty());
            return;
        }
        QCOMPARE(outcome.copied, std::size_t(0));
        QCOMPARE(outcome.failures.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            QCOMPARE(outcome.failures[i].fileName, names[i]);
            QCOMPARE(RunOutcome::ReasonOf(outcome.failures[i].code, outcome.failures[i].side),
                     RunOutcome::Reason::SourceNotTheChosenFolder);
        }
        QCOMPARE(TestDir::listing(destination.native()), std::string());
        QVERIFY(!outcome.freeStart);
    }

    // At the process's exit every run is stopped and waited for, up to the
    // time given.
    void stopEveryRunWaitsForTheirEnd()
    {
        const RunFixture fixture({32u << 20, 32u << 20, 32u << 20});
        NumberedCopyRun run("1", fixture.source, fixture.names, fixture.destination, collection, extension);
        run.Start();
        QVERIFY(NumberedCopyRun::StopEveryRun(std::chrono::seconds(30)));
        QVERIFY(run.Ended());
        run.Wait();
        QVERIFY(run.Outcome().stopped || run.Outcome().copied == 3);
    }
};

// The FAT disk of the abandoned run is mounted in a mount namespace of the
// test's own, entered while the process has a single thread.
int main(int argc, char** argv)
{
    mountsRefused = ::geteuid() == 0 ? ChildProcess::enterPrivateMounts()
                                     : "needs root, to mount file systems in a mount namespace of its own";
    QCoreApplication app(argc, argv);
    TestNumberedCopyRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_numberedcopyrun.moc"
