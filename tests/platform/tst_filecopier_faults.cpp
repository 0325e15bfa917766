#include "platform/FileCopier.h"
#include "platform/RecoveryRecord.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CopierTroubles.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/KilledAtFirstPiece.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/resource.h>

using platform::FileCopier;
using platform::FolderPath;
using Options = FileCopier::Options;
using Naming = FileCopier::Naming;

Q_DECLARE_METATYPE(platform::FileCopier::Options)

namespace {

void writeFile(const std::string& path, std::size_t size, char fill)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes(size, fill);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string unexpected(const char* what, const platform::CopyError& error)
{
    return std::string(what) + " gave \"" + error.message() + "\"";
}

// Every way of naming a copy, each with the data moved by copy_file_range and by read/write.
void addTargetAndDataPathRows()
{
    QTest::addColumn<Options>("options");
    const std::pair<const char*, Naming> ways[] = {{"unnamed file", Naming::UnnamedFile},
                                                   {"rename without replace", Naming::RenameNoReplace},
                                                   {"link then unlink", Naming::LinkThenUnlink},
                                                   {"exclusive file", Naming::ExclusiveCreate}};
    for (const auto& [label, naming] : ways) {
        QTest::addRow("%s, copy_file_range", label) << Options{.naming = naming};
        QTest::addRow("%s, read/write", label) << Options{.naming = naming, .copyRange = false};
    }
}

// Sets the stop flag once the first piece of data has landed, as a stop asked
// for from the window would, while the copy is under way.
class StopAfterFirstPiece : public platform::CopyObserver {
public:
    explicit StopAfterFirstPiece(std::atomic<bool>& stop)
        : m_stop(stop)
    {
    }
    void Copied(std::uint64_t bytes) override
    {
        m_bytes += bytes;
        if (m_armed)
            m_stop = true;
    }
    std::uint64_t bytes() const { return m_bytes; }
    // From now on the copies go through.
    void disarm() { m_armed = false; }

private:
    std::atomic<bool>& m_stop;
    std::uint64_t m_bytes = 0;
    bool m_armed = true;
};

} // namespace

class TestFileCopierFaults : public QObject {
    Q_OBJECT

private slots:
    void readOnlyDestination_data()
    {
        QTest::addColumn<Options>("options");
        QTest::newRow("unnamed file") << Options{};
        QTest::newRow("temporary name") << Options{.naming = Naming::RenameNoReplace};
        QTest::newRow("exclusive file") << Options{.naming = Naming::ExclusiveCreate};
    }
    void readOnlyDestination()
    {
        QFETCH(Options, options);
        const TestDir dir;
        const std::string source = dir.makeFile("source.jpg", "picture");
        const std::string destination = dir.makeFolder("destination");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::mountTmpfs(destination, MS_RDONLY, "size=1m"); !refused.empty())
                return ChildProcess::skip(refused);
            FileCopier copier(FolderPath(destination), options);
            if (const auto error = copier.copy(source, "Copy00001.Jpg"); error.code() != EROFS)
                return ChildProcess::fail(unexpected("copying into a read-only tmpfs", error));
            return ChildProcess::pass();
        }));
    }

    // A tmpfs of 1 MiB holds the source and runs full during the copy. Source
    // and target share the file system, so copy_file_range is really used.
    // That a small copy fits afterwards shows the failed one gave its space back.
    void fullDestinationLeavesNothing_data() { addTargetAndDataPathRows(); }
    void fullDestinationLeavesNothing()
    {
        QFETCH(Options, options);
        const TestDir dir;
        const std::string volume = dir.makeFolder("volume");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::mountTmpfs(volume, 0, "size=1m"); !refused.empty())
                return ChildProcess::skip(refused);
            const std::string destination = volume + "/destination";
            std::filesystem::create_directory(destination);
            writeFile(volume + "/big.jpg", 600 * 1024, 'b');
            writeFile(volume + "/small.jpg", 200 * 1024, 's');

            FileCopier copier(FolderPath(destination), options);
            if (const auto error = copier.copy(volume + "/big.jpg", "Copy00001.Jpg"); error.code() != ENOSPC)
                return ChildProcess::fail(unexpected("copying into a full tmpfs", error));
            if (const std::string left = TestDir::listing(destination); !left.empty())
                return ChildProcess::fail("left behind: " + left);
            if (const auto error = copier.copy(volume + "/small.jpg", "Copy00002.Jpg"); error.failed())
                return ChildProcess::fail(unexpected("a copy that fits, after the failed one", error));
            if (TestDir::listing(destination) != "Copy00002.Jpg ")
                return ChildProcess::fail("unexpected entries: " + TestDir::listing(destination));
            return ChildProcess::pass();
        }));
    }

    // The file size limit stops the copy midway with EFBIG, a short write
    // first on the read/write path.
    void fileSizeLimitLeavesNothing_data() { addTargetAndDataPathRows(); }
    void fileSizeLimitLeavesNothing()
    {
        QFETCH(Options, options);
        const TestDir dir;
        const std::string big = dir.makeFile("big.jpg", std::string(1024 * 1024, 'b'));
        const std::string small = dir.makeFile("small.jpg", std::string(100 * 1024, 's'));
        const std::string destination = dir.makeFolder("destination");
        QVERIFY_CHILD(ChildProcess::run([&] {
            const rlimit limit{256 * 1024, 256 * 1024};
            if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return ChildProcess::fail("cannot limit the file size");
            FileCopier copier(FolderPath(destination), options);
            if (const auto error = copier.copy(big, "Copy00001.Jpg"); error.code() != EFBIG)
                return ChildProcess::fail(unexpected("copying past the file size limit", error));
            if (const auto error = copier.copy(small, "Copy00002.Jpg"); error.failed())
                return ChildProcess::fail(unexpected("a copy under the limit", error));
            return ChildProcess::pass();
        }));
        QCOMPARE(TestDir::listing(destination), std::string("Copy00002.Jpg "));
        QCOMPARE(TestDir::readFile(destination + "/Copy00002.Jpg"), std::string(100 * 1024, 's'));
    }

    // A stop asked for in the middle of a file abandons it on every way of
    // naming: nothing under the copy name, no temporary file, no trouble
    // kept, no line on standard error, and the record lists nothing. The next
    // copy goes on.
    void stopMidFileLeavesNothing_data() { addTargetAndDataPathRows(); }
    void stopMidFileLeavesNothing()
    {
        QFETCH(Options, options);
        const TestDir dir;
        const std::string source = dir.makeFile("big.jpg", std::string(24 * 1024 * 1024, 'b'));
        const std::string destination = dir.makeFolder("destination");
        const std::string records = dir.path() + "/state";
        std::atomic<bool> stop{false};
        StopAfterFirstPiece observer(stop);
        platform::RecoveryRecord record(records);
        FileCopier copier(platform::CopyDestination(FolderPath(destination)),
                          {.observer = &observer, .stop = &stop, .record = &record}, options);
        StderrCapture errors(dir.path() + "/stderr");
        const FileCopier::Result error = copier.copy(source, "Copy00001.Jpg");
        QCOMPARE(errors.finish(), std::string());
        QCOMPARE(error.troubles, CopierTroubles());
        QCOMPARE(error.code(), ECANCELED);
        QVERIFY2(observer.bytes() < 24u * 1024 * 1024, "the stop was not seen before the end of the file");
        QCOMPARE(TestDir::listing(destination), std::string());
        if (std::filesystem::exists(records)) {
            for (const auto& entry : std::filesystem::directory_iterator(records))
                QCOMPARE(std::filesystem::file_size(entry.path()), std::uintmax_t(0));
        }

        stop = false;
        observer.disarm();
        QVERIFY(copier.copy(source, "Copy00002.Jpg").ok());
        QCOMPARE(TestDir::listing(destination), std::string("Copy00002.Jpg "));
    }

    // The program is killed (SIGKILL, no clean-up of any kind) in the middle
    // of a copy: no data is left under the copy name, only the last way of
    // naming's placeholder, and the next clean-up of the recovery records
    // removes that and the hidden temporary file, leaving the destination as
    // it was.
    void killedMidCopyLeavesNoCopyName_data()
    {
        QTest::addColumn<Options>("options");
        QTest::newRow("unnamed file") << Options{.copyRange = false};
        QTest::newRow("rename without replace") << Options{.naming = Naming::RenameNoReplace, .copyRange = false};
        QTest::newRow("link then unlink") << Options{.naming = Naming::LinkThenUnlink, .copyRange = false};
        QTest::newRow("exclusive file") << Options{.naming = Naming::ExclusiveCreate, .copyRange = false};
    }
    void killedMidCopyLeavesNoCopyName()
    {
        QFETCH(Options, options);
        const TestDir dir;
        const std::string source = dir.makeFile("big.jpg", std::string(8 * 1024 * 1024, 'b'));
        const std::string destination = dir.makeFolder("destination");
        const std::string records = dir.path() + "/state";
        int ends[2];
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        QVERIFY(child != -1);
        if (child == 0) {
            ::close(ends[0]);
            platform::RecoveryRecord record(records);
            KilledAtFirstPiece stop(ends[1]);
            FileCopier copier(platform::CopyDestination(FolderPath(destination)),
                              {.observer = &stop, .record = &record}, options);
            // The observer kills this child midway; returning at all is the failure.
            (void)copier.copy(source, "Copy00001.Jpg");
            ::_exit(2);
        }
        ::close(ends[1]);
        char ready = 0;
        const ssize_t got = ::read(ends[0], &ready, 1);
        ::close(ends[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) == -1 && errno == EINTR) { }
        QCOMPARE(got, ssize_t(1));
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The last way claims the copy name with its placeholder first: never any of the data.
        const bool lastWay = options.naming == Naming::ExclusiveCreate;
        for (const auto& entry : std::filesystem::directory_iterator(destination)) {
            const std::string name = entry.path().filename().string();
            const bool placeholder = lastWay && name == "Copy00001.Jpg"
                && TestDir::readFile(entry.path().string()).starts_with("tarvek placeholder .tarvek-");
            QVERIFY2(name.starts_with(".") || placeholder, ("left under a visible name: " + name).c_str());
        }
        QVERIFY(platform::RecoveryRecord::removeUnfinished(records).ok());
        QCOMPARE(TestDir::listing(destination), std::string());
        QVERIFY(!std::filesystem::exists(records) || std::filesystem::is_empty(records));
    }
};

QTEST_GUILESS_MAIN(TestFileCopierFaults)
#include "tst_filecopier_faults.moc"
