#include "copy/NumberedCopyRun.h"
#include "platform/ContentHash.h"
#include "platform/DriveTable.h"
#include "platform/ReadBack.h"
#include "platform/UniqueFd.h"
#include "platform/WriteBehind.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SlowDisk.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using platform::FolderPath;

namespace {

const std::string collection = "Stick";
const std::string extension = ".dat";
constexpr double mediumRate = 12e6;

// A removable slow disk labelled STICK at dir's "stick", in a mount
// namespace of the child's own, with its drive table entry.
struct Stick {
    SlowDisk disk;
    std::string path;
    TestDir root;
    platform::Drive drive;

    // Why the stick cannot be had here; empty once it is mounted.
    std::string mount(const TestDir& dir)
    {
        if (auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
            return refused;
        path = dir.makeFolder("stick");
        if (auto refused = disk.mount(dir.makeFolder("work"), path, "STICK"); !refused.empty())
            return refused;
        drive = disk.driveTable(root, true).mountOf(FolderPath(path));
        return {};
    }
};

// What the finished copies in folder hold, in bytes: a copy shows under its
// name only once it is complete.
std::uint64_t bytesOfCopies(const std::string& folder)
{
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(collection))
            bytes += entry.file_size(error);
    }
    return bytes;
}

bool sameContents(const std::string& one, const std::string& other)
{
    std::ifstream a(one, std::ios::binary);
    std::ifstream b(other, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {});
}

// The name of the run's copy number number.
std::string copyName(std::size_t number)
{
    std::string digits = std::to_string(number);
    return collection + std::string(5 - digits.size(), '0') + digits + extension;
}

// Whether text holds part.
bool holds(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// A file of random bytes; a marked one carries the slow disk's spoil mark at
// the start of a block, where a spoiling medium stores it wrongly.
std::string photo(std::size_t size, unsigned seed, bool marked)
{
    std::string bytes = TestDir::randomBytes(size, seed);
    if (marked)
        bytes.replace(std::size_t(64) << 10, SlowDisk::SpoilMark.size(), SlowDisk::SpoilMark);
    return bytes;
}

// The copy names in folder, hidden files included, in order.
std::string namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "lost+found")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names)
        text += name + ' ';
    return text;
}

} // namespace

class TestRemovableRun : public QObject {
    Q_OBJECT

private slots:
    // On a removable disk the run keeps pace with the medium: a byte counts as
    // copied only once the device has it, the copies made are never more
    // than a few MiB ahead of it, and all the data is on it before the final
    // flush begins. A fixed disk is left to the page cache: its run ends long
    // before the medium has the data.
    void dataGoesOutAsTheRunGoes_data()
    {
        QTest::addColumn<bool>("removable");
        QTest::newRow("removable") << true;
        QTest::newRow("fixed") << false;
    }
    void dataGoesOutAsTheRunGoes()
    {
        QFETCH(bool, removable);
        // Made before the fork: a Qt call in the forked child could wait for
        // a lock that another thread of this process held at the fork.
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            const std::string work = dir.makeFolder("work");
            const std::string stick = dir.makeFolder("stick");
            SlowDisk disk;
            if (const auto refused = disk.mount(work, stick, "STICK"); !refused.empty())
                return ChildProcess::skip(refused);

            // Three big files and many small ones, so that both the pieces of a
            // file and the number of files under way are bounded.
            const FolderPath source(dir.makeFolder("source"));
            std::vector<std::string> names;
            std::uint64_t total = 0;
            for (int i = 0; i < 99; ++i) {
                const std::size_t size = i % 33 == 0 ? std::size_t(8) << 20 : std::size_t(64) << 10;
                names.push_back("file" + std::to_string(i));
                dir.makeFile("source/" + names.back(), std::string(size, char('a' + i % 26)));
                total += size;
            }
            const TestDir root;
            const platform::Drive drive = disk.driveTable(root, removable).mountOf(FolderPath(stick));
            if ((drive.type == platform::DriveType::Removable) != removable || drive.volumeLabel != "STICK")
                return ChildProcess::fail("the drive table does not see the slow disk as set up");

            disk.setRate(mediumRate);
            const std::uint64_t before = disk.bytesWritten();
            NumberedCopyRun run("1", source, names, FolderPath(stick), collection, extension);
            run.SetDestinationDrive(drive);
            run.SetRecordFolder({});
            std::uint64_t mostAhead = 0;
            std::uint64_t onMediumAtFlush = 0;
            bool flushSeen = false;
            // The bar moves through the writing and the read-back of each copy alike.
            double longestStill = 0;
            double lastFraction = -1;
            auto lastMove = std::chrono::steady_clock::now();
            run.Start();
            while (!run.Ended()) {
                const NumberedCopyRun::Progress progress = run.CurrentProgress();
                const auto now = std::chrono::steady_clock::now();
                if (progress.Fraction() != lastFraction) {
                    lastFraction = progress.Fraction();
                    lastMove = now;
                } else if (progress.phase == NumberedCopyRun::Phase::Copying) {
                    longestStill = std::max(longestStill, std::chrono::duration<double>(now - lastMove).count());
                }
                const std::uint64_t copies = bytesOfCopies(stick);
                const std::uint64_t onMedium = disk.bytesWritten() - before;
                if (removable && progress.copiedBytes > onMedium + WriteBehindSlack)
                    return ChildProcess::fail("progress counted " + std::to_string(progress.copiedBytes)
                                              + " bytes while the medium had " + std::to_string(onMedium));
                if (copies > onMedium)
                    mostAhead = std::max(mostAhead, copies - onMedium);
                if (progress.phase == NumberedCopyRun::Phase::Flushing && !flushSeen) {
                    flushSeen = true;
                    onMediumAtFlush = onMedium;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            run.Wait();
            const std::uint64_t onMediumAtEnd = disk.bytesWritten() - before;
            disk.setRate(0);

            if (!run.Outcome().Complete() || run.Outcome().copied != names.size())
                return ChildProcess::fail("the run did not copy every file");
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string copy
                    = stick + "/" + collection + (i + 1 < 10 ? "0000" : "000") + std::to_string(i + 1) + extension;
                if (!sameContents(source.join(names[i]), copy))
                    return ChildProcess::fail(copy + " differs from its source");
            }
            if (!removable) {
                if (flushSeen || run.FlushOutcome().has_value())
                    return ChildProcess::fail("a fixed disk was flushed");
                if (onMediumAtEnd > total / 2)
                    return ChildProcess::fail("the run onto a fixed disk waited for the medium: "
                                              + std::to_string(onMediumAtEnd) + " of " + std::to_string(total));
                return ChildProcess::pass();
            }
            if (!run.Outcome().writtenOut || !run.FlushOutcome() || run.FlushOutcome()->failed())
                return ChildProcess::fail("the flush of the removable disk failed");
            // A flush that ends between two looks had next to nothing left to
            // send: with the data still to go out, it lasts seconds.
            if (flushSeen && onMediumAtFlush < total)
                return ChildProcess::fail("the flush began with " + std::to_string(onMediumAtFlush) + " of "
                                          + std::to_string(total) + " bytes on the medium");
            if (mostAhead > AheadAtMost)
                return ChildProcess::fail("the copies were " + std::to_string(mostAhead >> 20)
                                          + " MiB ahead of the medium");
            qInfo("the bar stood still for %.2f s at most", longestStill);
            if (longestStill > 2.0)
                return ChildProcess::fail("the bar stood still for " + std::to_string(longestStill) + " s");
            return ChildProcess::pass();
        }));
    }

    // A stick that stores some blocks wrongly while the page cache above it
    // keeps the right bytes: a plain read of a copy just written looks right,
    // the read-back from the medium does not. A run onto it leaves under copy
    // names only copies that hold their sources' bytes, as a remount with
    // nothing cached shows: the copies stored intact stay, the spoiled ones
    // are removed and named, and the disk is never said to be fine to pull
    // out. The same stick storing everything intact: all copies proven,
    // nothing removed, and the outcome says so.
    void onlyTrueCopiesStayOnAStick_data()
    {
        QTest::addColumn<bool>("spoiling");
        QTest::newRow("stores some blocks wrongly") << true;
        QTest::newRow("stores everything intact") << false;
    }
    void onlyTrueCopiesStayOnAStick()
    {
        QFETCH(bool, spoiling);
        // Made before the fork: a Qt call in the forked child could wait for
        // a lock that another thread of this process held at the fork.
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            Stick mounted;
            if (const auto refused = mounted.mount(dir); !refused.empty())
                return ChildProcess::skip(refused);
            SlowDisk& disk = mounted.disk;
            const std::string& stick = mounted.path;
            const platform::Drive& drive = mounted.drive;
            disk.setSpoiling(spoiling);

            // Every other photo carries the mark; one of them is large.
            const FolderPath source(dir.makeFolder("source"));
            std::vector<std::string> names;
            for (unsigned i = 0; i < 12; ++i) {
                names.push_back("IMG_" + std::to_string(i) + ".jpg");
                const std::size_t size = i == 3 ? std::size_t(5) << 20 : (std::size_t(300) << 10) + i;
                dir.makeFile("source/" + names.back(), photo(size, i, i % 2 == 1));
            }

            if (spoiling) {
                // What the page cache answers is not what the medium holds.
                const std::string plain = stick + "/plain.jpg";
                std::filesystem::copy_file(source.join(names[1]), plain);
                SlowDisk::flush(stick);
                if (!sameContents(plain, source.join(names[1])))
                    return ChildProcess::fail("the page cache does not hold the bytes written");
                const platform::UniqueFd fd(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
                platform::ContentHash fromMedium;
                platform::ContentHash fromSource;
                const std::string bytes = TestDir::readFile(source.join(names[1]));
                fromSource.add(bytes.data(), bytes.size());
                if (const auto error = platform::ReadBack({}).read(fd.get(), fromMedium); error.failed())
                    return ChildProcess::fail("the read-back failed: " + error.message());
                if (fromMedium.value() == fromSource.value())
                    return ChildProcess::fail("the read-back found a spoiled copy intact: it was answered from the "
                                              "page cache");
                std::filesystem::remove(plain);
            }

            disk.setRate(mediumRate);
            NumberedCopyRun run("1", source, names, FolderPath(stick), collection, extension);
            run.SetDestinationDrive(drive);
            run.SetRecordFolder({});
            run.Start();
            run.Wait();
            disk.setRate(0);
            const RunOutcome& outcome = run.Outcome();
            const std::string body = outcome.Body();

            if (!disk.remount())
                return ChildProcess::fail("cannot mount the stick again");
            std::string expected;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string copy = stick + "/" + copyName(i + 1);
                const bool spoiled = spoiling && i % 2 == 1;
                if (!spoiled)
                    expected += copyName(i + 1) + ' ';
                if (std::filesystem::exists(copy) && !sameContents(copy, source.join(names[i])))
                    return ChildProcess::fail(copy + " is left under its name and differs from its source");
            }
            if (namesIn(stick) != expected)
                return ChildProcess::fail("the stick holds " + namesIn(stick) + "rather than " + expected);

            if (!spoiling) {
                if (!outcome.Complete() || outcome.copied != names.size() || !outcome.proven)
                    return ChildProcess::fail("the intact stick's run did not prove every copy: " + body);
                if (body
                    != "Скопировано 12 из 12.\nВсе 12 копий проверены: совпадают с исходными файлами. Диск "
                       "«STICK» можно извлечь.")
                    return ChildProcess::fail("the outcome says: " + body);
                return ChildProcess::pass();
            }
            if (outcome.copied != 6 || outcome.failures.size() != 6)
                return ChildProcess::fail("the spoiling stick's run copied " + std::to_string(outcome.copied));
            for (std::size_t i = 0; i < outcome.failures.size(); ++i) {
                const RunOutcome::Failure& failure = outcome.failures[i];
                if (failure.fileName != names[2 * i + 1]
                    || RunOutcome::ReasonOf(failure.code, failure.side) != RunOutcome::Reason::StoredWrongly)
                    return ChildProcess::fail("failure " + failure.fileName + ": " + std::to_string(failure.code));
            }
            if (holds(body, "можно извлечь")
                || !holds(body, "Диск «STICK» хранит данные неверно: не полагайтесь на него.")
                || !holds(body,
                          "Копия на диске не совпала с исходным файлом и удалена — 6: IMG_1.jpg, IMG_3.jpg, "
                          "IMG_5.jpg и ещё 3."))
                return ChildProcess::fail("the outcome says: " + body);
            return ChildProcess::pass();
        }));
    }

    // On a stick, a copy already under its name is judged by what the medium
    // holds, not by the page cache above it: a copy the stick stored wrongly
    // reads right from the cache, yet is a look-alike, told as a taken name and
    // left alone. Stored intact, it counts as already there, read back from
    // the medium as a proven copy is.
    void copyAlreadyThereIsReadFromTheMedium_data()
    {
        QTest::addColumn<bool>("spoiling");
        QTest::newRow("stored wrongly") << true;
        QTest::newRow("stored intact") << false;
    }
    void copyAlreadyThereIsReadFromTheMedium()
    {
        QFETCH(bool, spoiling);
        // Made before the fork: a Qt call in the forked child could wait for
        // a lock that another thread of this process held at the fork.
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            Stick mounted;
            if (const auto refused = mounted.mount(dir); !refused.empty())
                return ChildProcess::skip(refused);
            SlowDisk& disk = mounted.disk;
            const std::string& stick = mounted.path;
            const platform::Drive& drive = mounted.drive;
            const FolderPath source(dir.makeFolder("source"));
            const std::vector<std::string> names{"IMG_1.jpg"};
            dir.makeFile("source/IMG_1.jpg", photo(std::size_t(300) << 10, 1, true));

            // An earlier copy, with the source's time, as a plain copy makes it.
            disk.setSpoiling(spoiling);
            const std::string copy = stick + "/" + copyName(1);
            std::filesystem::copy_file(source.join(names[0]), copy);
            const struct stat original = TestDir::statOf(source.join(names[0]));
            TestDir::setTimes(copy, original.st_atim, original.st_mtim);
            SlowDisk::flush(stick);
            disk.setSpoiling(false);
            if (!sameContents(copy, source.join(names[0])))
                return ChildProcess::fail("the page cache does not hold the bytes written");

            NumberedCopyRun run("1", source, names, FolderPath(stick), collection, extension);
            run.SetDestinationDrive(drive);
            run.SetRecordFolder({});
            run.Start();
            run.Wait();
            const RunOutcome& outcome = run.Outcome();
            if (outcome.copied != 0 || outcome.alreadyThere != (spoiling ? 0u : 1u)
                || outcome.failures.size() != (spoiling ? 1u : 0u))
                return ChildProcess::fail("the run found " + std::to_string(outcome.alreadyThere)
                                          + " already there: " + outcome.Body());
            if (spoiling
                && RunOutcome::ReasonOf(outcome.failures[0].code, outcome.failures[0].side)
                    != RunOutcome::Reason::NameTaken)
                return ChildProcess::fail("the look-alike was told as " + outcome.Body());
            if (namesIn(stick) != copyName(1) + ' ')
                return ChildProcess::fail("the stick holds " + namesIn(stick));
            return ChildProcess::pass();
        }));
    }

    // A stick unmounted lazily mid-run (umount -l, a desktop's eject while
    // the folder is open): the run stops writing to it at once, the copies
    // made before stay whole, and the outcome tells it rather than that the
    // copies are done.
    void lazyUnmountStopsTheWriting()
    {
        // Made before the fork: a Qt call in the forked child could wait for
        // a lock that another thread of this process held at the fork.
        const TestDir dir;
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            Stick mounted;
            if (const auto refused = mounted.mount(dir); !refused.empty())
                return ChildProcess::skip(refused);
            SlowDisk& disk = mounted.disk;
            const std::string& stick = mounted.path;
            const platform::Drive& drive = mounted.drive;
            const FolderPath source(dir.makeFolder("source"));
            std::vector<std::string> names;
            for (unsigned i = 0; i < 40; ++i) {
                names.push_back("IMG_" + std::to_string(i) + ".jpg");
                dir.makeFile("source/" + names.back(), photo(std::size_t(1) << 20, i, false));
            }

            disk.setRate(mediumRate);
            NumberedCopyRun run("1", source, names, FolderPath(stick), collection, extension);
            run.SetDestinationDrive(drive);
            run.SetRecordFolder({});
            run.Start();
            while (run.CurrentProgress().copiedBytes < (std::uint64_t(4) << 20) && !run.Ended())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (::umount2(stick.c_str(), MNT_DETACH) != 0)
                return ChildProcess::fail("cannot unmount the stick lazily");
            const auto unmounted = std::chrono::steady_clock::now();
            const std::uint64_t writtenBefore = disk.bytesWritten();
            run.Wait();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - unmounted).count();
            const std::uint64_t writtenAfter = disk.bytesWritten() - writtenBefore;
            disk.setRate(0);
            qInfo("the run ended %.2f s after the lazy unmount; the medium took %.1f MiB after it", seconds,
                  double(writtenAfter) / double(1 << 20));

            const RunOutcome& outcome = run.Outcome();
            const std::string body = outcome.Body();
            if (outcome.copied >= names.size() - 10 || outcome.failures.empty())
                return ChildProcess::fail("the run went on copying onto the detached disk: " + body);
            for (const RunOutcome::Failure& failure : outcome.failures) {
                if (RunOutcome::ReasonOf(failure.code, failure.side) != RunOutcome::Reason::DiskGone)
                    return ChildProcess::fail(failure.fileName + " failed with " + std::to_string(failure.code));
            }
            if (holds(body, "можно извлечь") || !holds(body, "Диск отключён или не отвечает — "))
                return ChildProcess::fail("the outcome says: " + body);
            // What was sent to the medium before the unmount may still land;
            // nothing of the copies after it.
            if (writtenAfter > platform::WriteBehind::DefaultBound + (std::uint64_t(2) << 20))
                return ChildProcess::fail("the medium took " + std::to_string(writtenAfter)
                                          + " bytes after the unmount");
            if (seconds > 5)
                return ChildProcess::fail("the run ended " + std::to_string(seconds) + " s after the unmount");

            if (!disk.mountAgain())
                return ChildProcess::fail("cannot mount the stick again");
            std::string expected;
            for (std::size_t i = 0; i < outcome.copied; ++i) {
                expected += copyName(i + 1) + ' ';
                if (!sameContents(stick + "/" + copyName(i + 1), source.join(names[i])))
                    return ChildProcess::fail(copyName(i + 1) + " differs from its source");
            }
            if (namesIn(stick) != expected)
                return ChildProcess::fail("the stick holds " + namesIn(stick) + "rather than " + expected);
            return ChildProcess::pass();
        }));
    }

private:
    // A piece finishing on the device is counted a moment after the waiting
    // copier wakes up; the bound and one piece of data are what may be under way.
    static constexpr std::uint64_t WriteBehindSlack = std::uint64_t(2) << 20;
    static constexpr std::uint64_t AheadAtMost = std::uint64_t(12) << 20;
};

QTEST_GUILESS_MAIN(TestRemovableRun)
#include "tst_removablerun.moc"
