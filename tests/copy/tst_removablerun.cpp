#include "copy/NumberedCopyRun.h"
#include "platform/DriveTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SlowDisk.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using platform::FolderPath;

namespace {

const std::string collection = "Stick";
const std::string extension = ".dat";
constexpr double mediumRate = 12e6;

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
        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            const TestDir dir;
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
            run.Start();
            while (!run.Ended()) {
                const NumberedCopyRun::Progress progress = run.CurrentProgress();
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
