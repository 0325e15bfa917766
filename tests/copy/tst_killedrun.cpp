#include "copy/MakeCopyName.h"
#include "copy/NumberedCopyRun.h"
#include "platform/RecoveryRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestDir.h"

#include <QRandomGenerator>
#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::FolderPath;

Q_DECLARE_METATYPE(ScratchVolume::Kind)

namespace {

const std::string collection = "Kill";
const std::string extension = ".Jpg";
constexpr int files = 4;
constexpr int kills = 6;

// Runs the whole list into destination in a process of its own and kills it
// with SIGKILL after delay, wherever it is then.
void runAndKill(const FolderPath& source, const std::vector<std::string>& names, const FolderPath& destination,
                const std::string& records, std::chrono::microseconds delay)
{
    const pid_t child = ::fork();
    if (child == 0) {
        NumberedCopyRun run("1", source, names, destination, collection, extension);
        run.SetRecordFolder(records);
        run.Start();
        run.Wait();
        ::_exit(0);
    }
    if (child == -1)
        return;
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
}

// What a person finds in the destination: every name a copy name whose file
// is byte for byte its source, and no temporary file. Where a copy name is
// claimed by a placeholder, a kill between its creation and its first byte
// leaves it empty, which nothing can tell from someone else's empty file, so
// it stays: empty, it can pass for no photo. Empty when it is so.
std::string halfMade(const std::string& destination, const std::map<std::string, std::string>& expected,
                     bool placeholders)
{
    for (const auto& entry : std::filesystem::directory_iterator(destination)) {
        const std::string name = entry.path().filename().string();
        const auto copy = expected.find(name);
        if (copy == expected.end())
            return "a file that is no copy: " + name;
        const std::string data = TestDir::readFile(entry.path().string());
        if (data != copy->second && !(placeholders && data.empty()))
            return "a half-made copy: " + name + ", " + std::to_string(entry.file_size()) + " bytes";
    }
    return {};
}

// A record kept for later may only list what is not there any more, as when
// the kill came before the first file or after the copy had its name.
std::string keptForNothing(const std::string& records)
{
    if (!std::filesystem::exists(records))
        return {};
    for (const auto& file : std::filesystem::directory_iterator(records)) {
        const std::optional<platform::RecoveryRecord::Entry> entry
            = platform::RecoveryRecord::parse(TestDir::readFile(file.path().string()));
        if (!entry)
            continue;
        for (const std::string& hidden : entry->hidden) {
            if (std::filesystem::exists(entry->folder + "/" + hidden))
                return "a record kept with its file still there: " + hidden;
        }
    }
    return {};
}

} // namespace

// A run killed with SIGKILL at random points on real file systems, then a
// next run: no file under a copy name that is not a whole copy of its source,
// and no temporary file. FAT and exFAT through FUSE claim the copy name with a
// placeholder, so there it is the recovery record that makes this hold.
class TestKilledRun : public QObject {
    Q_OBJECT

private slots:
    void nextRunLeavesOnlyWholeCopies_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<int>("runMilliseconds");
        QTest::newRow("tmpfs") << ScratchVolume::Tmpfs << 40;
        QTest::newRow("ext4") << ScratchVolume::Ext4 << 60;
        QTest::newRow("btrfs") << ScratchVolume::Btrfs << 60;
        QTest::newRow("exFAT through FUSE") << ScratchVolume::ExfatFuse << 400;
        QTest::newRow("FAT through FUSE") << ScratchVolume::FatFuse << 400;
    }
    void nextRunLeavesOnlyWholeCopies()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(int, runMilliseconds);
        const TestDir dir;
        const FolderPath source(dir.makeFolder("source"));
        std::vector<std::string> names;
        std::map<std::string, std::string> expected;
        for (int i = 0; i < files; ++i) {
            names.push_back("photo" + std::to_string(i) + ".jpg");
            const std::string data = TestDir::randomBytes(std::size_t(1) << 20, unsigned(i + 1));
            dir.makeFile("source/" + names.back(), data);
            expected[MakeCopyName(collection, i + 1, extension, {}).name] = data;
        }
        const std::string records = dir.path() + "/state";
        const std::string mountPoint = dir.makeFolder("volume");
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);

        QVERIFY_CHILD(ChildProcess::run([&]() -> ChildVerdict {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            ScratchVolume volume;
            if (const auto refused = volume.mount(kind, dir.path() + "/volume.img", mountPoint); !refused.empty())
                return ChildProcess::skip(refused);
            // Beside lost+found, which ext4 keeps at its root.
            const std::string folder = mountPoint + "/photos";
            if (::mkdir(folder.c_str(), 0755) != 0)
                return ChildProcess::fail("cannot make the destination");
            const FolderPath destination(folder);
            QRandomGenerator random(seed);
            for (int kill = 0; kill < kills; ++kill) {
                const auto delay = std::chrono::microseconds(random.bounded(runMilliseconds * 1000));
                runAndKill(source, names, destination, records, delay);
                // The next run, with nothing to copy, cleans up first.
                NumberedCopyRun next("1", source, {}, destination, collection, extension);
                next.SetRecordFolder(records);
                next.Start();
                next.Wait();
                const bool placeholders = kind == ScratchVolume::ExfatFuse || kind == ScratchVolume::FatFuse;
                if (const std::string found = halfMade(folder, expected, placeholders); !found.empty())
                    return ChildProcess::fail("after kill " + std::to_string(kill + 1) + ": " + found);
                if (const std::string found = keptForNothing(records); !found.empty())
                    return ChildProcess::fail("after kill " + std::to_string(kill + 1) + ": " + found);
                // From nothing again, so that every kill meets a run in its first files too.
                if (kill % 2 == 1) {
                    for (const auto& entry : std::filesystem::directory_iterator(folder))
                        std::filesystem::remove(entry.path());
                }
            }
            return ChildProcess::pass();
        }));
    }
};

QTEST_GUILESS_MAIN(TestKilledRun)
#include "tst_killedrun.moc"
