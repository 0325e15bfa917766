#include "platform/DataMover.h"
#include "platform/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <atomic>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::DataMover;
using platform::SysError;
using platform::UniqueFd;
using Options = DataMover::Options;

Q_DECLARE_METATYPE(platform::DataMover::Options)
Q_DECLARE_METATYPE(ScratchVolume::Kind)

namespace {

// Counts the bytes the mover reports, and sets the stop flag after the first
// piece when given one, as a stop asked for from the window would.
class ByteCounter : public platform::CopyObserver {
public:
    explicit ByteCounter(std::atomic<bool>* stop = nullptr)
        : m_stop(stop)
    {
    }
    void Copied(std::uint64_t bytes) override
    {
        copied += bytes;
        ++pieces;
        if (m_stop != nullptr)
            *m_stop = true;
    }
    // From now on the moves go through.
    void disarm() { m_stop = nullptr; }
    std::uint64_t copied = 0;
    int pieces = 0;

private:
    std::atomic<bool>* m_stop;
};

std::string describe(const DataMover::Result& result)
{
    return "\"" + result.error.message() + "\"" + (result.atSource() ? " at the source" : " at the target");
}

// The source and a fresh target, opened as a copier opens them.
struct Pair {
    UniqueFd source;
    UniqueFd target;
    struct stat status { };

    std::string open(const std::string& sourcePath, const std::string& targetPath, int sourceFlags = O_RDONLY,
                     int targetFlags = O_WRONLY)
    {
        source.reset(::open(sourcePath.c_str(), sourceFlags | O_CLOEXEC));
        if (!source.valid() || ::fstat(source.get(), &status) != 0)
            return "cannot open the source " + sourcePath;
        target.reset(::open(targetPath.c_str(), targetFlags | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!target.valid())
            return "cannot create the target " + targetPath;
        return {};
    }
};

// A file of size bytes holding head at the start and middle at offset, holes
// between and up to the end; returns its contents as a reader sees them.
std::string writeSparse(const std::string& path, const std::string& head, const std::string& middle, off_t offset,
                        off_t size)
{
    TestDir::writeFile(path, head);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid() || ::pwrite(fd.get(), middle.data(), middle.size(), offset) != ssize_t(middle.size())
        || ::ftruncate(fd.get(), size) != 0)
        return {};
    std::string expected = head;
    expected.resize(static_cast<std::size_t>(size), '\0');
    expected.replace(static_cast<std::size_t>(offset), middle.size(), middle);
    return expected;
}

} // namespace

// Moves file data between descriptors on real file systems, each by every
// way it takes, with the stop flag, short sources and failures on either side.
class TestDataMover : public QObject {
    Q_OBJECT

private slots:
    // Sources on the same volume as their targets, so that a clone and
    // copy_file_range are really taken where the file system has them: one
    // byte, more than one read/write buffer, more than one copy_file_range
    // piece, and a sparse file whose holes stay holes (FAT through FUSE cannot
    // extend a file by ftruncate, so its trailing zeros are written).
    void movesEveryByte_data()
    {
        QTest::addColumn<ScratchVolume::Kind>("kind");
        QTest::addColumn<Options>("options");
        for (const auto kind : {ScratchVolume::Tmpfs, ScratchVolume::Ext4, ScratchVolume::Btrfs}) {
            QTest::addRow("%s", ScratchVolume::name(kind)) << kind << Options{};
            QTest::addRow("%s, copy_file_range", ScratchVolume::name(kind)) << kind << Options{.reflink = false};
            QTest::addRow("%s, read/write", ScratchVolume::name(kind))
                << kind << Options{.reflink = false, .copyRange = false};
        }
        QTest::addRow("%s", ScratchVolume::name(ScratchVolume::FatFuse)) << ScratchVolume::FatFuse << Options{};
    }
    void movesEveryByte()
    {
        QFETCH(ScratchVolume::Kind, kind);
        QFETCH(Options, options);
        const TestDir dir;
        const std::string folder = dir.makeFolder("volume");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (const auto refused = ChildProcess::enterPrivateMounts(); !refused.empty())
                return ChildProcess::skip(refused);
            ScratchVolume volume;
            if (const auto refused = volume.mount(kind, dir.pathOf("image"), folder); !refused.empty())
                return ChildProcess::skip(refused);
            // FAT holds no sparse file, so its sources stay outside it.
            const bool holes = kind != ScratchVolume::FatFuse;
            const std::string sources = holes ? folder : dir.path();
            // It outlives every move, the sparse one after the loop included.
            ByteCounter counter;
            DataMover mover(options, {.observer = &counter});
            const std::size_t sizes[] = {1, 256 * 1024 + 7, 4 * 1024 * 1024 + 3};
            for (const std::size_t size : sizes) {
                const std::string bytes = TestDir::randomBytes(size, static_cast<unsigned>(size));
                const std::string source = sources + "/dense" + std::to_string(size);
                const std::string target = folder + "/dense" + std::to_string(size) + ".copy";
                TestDir::writeFile(source, bytes);
                Pair pair;
                if (const auto failed = pair.open(source, target); !failed.empty())
                    return ChildProcess::fail(failed);
                counter.copied = 0;
                if (const auto result = mover.move(pair.source.get(), pair.status, pair.target.get()); result.failed())
                    return ChildProcess::fail("moving " + std::to_string(size) + " bytes gave " + describe(result));
                if (TestDir::readFile(target) != bytes)
                    return ChildProcess::fail("the copy of " + std::to_string(size) + " bytes differs");
                if (counter.copied != size)
                    return ChildProcess::fail(std::to_string(counter.copied) + " bytes reported of "
                                              + std::to_string(size));
            }

            const off_t sparseSize = off_t(6) << 20;
            const std::string source = sources + "/sparse";
            const std::string target = folder + "/sparse.copy";
            const std::string expected = writeSparse(source, TestDir::randomBytes(8192, 2),
                                                     TestDir::randomBytes(4096, 5), off_t(2) << 20, sparseSize);
            if (expected.empty())
                return ChildProcess::fail("cannot write the sparse source");
            Pair pair;
            if (const auto failed = pair.open(source, target); !failed.empty())
                return ChildProcess::fail(failed);
            if (const auto result = mover.move(pair.source.get(), pair.status, pair.target.get()); result.failed())
                return ChildProcess::fail("moving the sparse file gave " + describe(result));
            if (TestDir::readFile(target) != expected)
                return ChildProcess::fail("the sparse copy differs");
            struct stat copied { };
            if (::fstat(pair.target.get(), &copied) != 0)
                return ChildProcess::fail("cannot look at the sparse copy");
            if (holes && pair.status.st_blocks * 512 < sparseSize && copied.st_blocks * 512 >= sparseSize)
                return ChildProcess::fail("the sparse copy's holes were filled");
            return ChildProcess::pass();
        }));
    }

    // The stop flag is seen between two pieces of one file, on each way of
    // moving the data and within a sparse file; the same mover then moves the
    // next file whole. No clone: it moves a file in one piece.
    void stopsBetweenPieces_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("sparse");
        const Options range{.reflink = false};
        const Options readWrite{.reflink = false, .copyRange = false};
        QTest::newRow("copy_file_range") << range << false;
        QTest::newRow("read/write") << readWrite << false;
        QTest::newRow("sparse, copy_file_range") << range << true;
        QTest::newRow("sparse, read/write") << readWrite << true;
    }
    void stopsBetweenPieces()
    {
        QFETCH(Options, options);
        QFETCH(bool, sparse);
        const TestDir dir;
        const off_t size = off_t(12) << 20;
        const std::string source = dir.pathOf("big");
        std::string expected(static_cast<std::size_t>(size), 'b');
        if (sparse)
            expected = writeSparse(source, std::string(6 << 20, 'h'), std::string(2 << 20, 'm'), off_t(8) << 20, size);
        else
            TestDir::writeFile(source, expected);
        QVERIFY(!expected.empty());

        std::atomic<bool> stop{false};
        ByteCounter stopper(&stop);
        DataMover mover(options, {.observer = &stopper, .stop = &stop});
        Pair pair;
        QCOMPARE(pair.open(source, dir.pathOf("stopped")), std::string());
        const auto stopped = mover.move(pair.source.get(), pair.status, pair.target.get());
        QCOMPARE(stopped.error.code(), ECANCELED);
        QVERIFY(!stopped.atSource());
        QCOMPARE(stopper.pieces, 1);
        QVERIFY(stopper.copied < std::uint64_t(size));

        stop = false;
        stopper.disarm();
        Pair next;
        QCOMPARE(next.open(source, dir.pathOf("whole")), std::string());
        const auto whole = mover.move(next.source.get(), next.status, next.target.get());
        QVERIFY2(whole.ok(), describe(whole).c_str());
        QVERIFY(TestDir::readFile(dir.pathOf("whole")) == expected);
    }

    // A source shorter than its fstat said (cut meanwhile) is moved as far as
    // it goes, with no error; one whose size reads 0 but holds data (a kernel
    // file) is read to its end.
    void movesWhatTheSourceHolds_data()
    {
        QTest::addColumn<Options>("options");
        QTest::newRow("copy_file_range") << Options{.reflink = false};
        QTest::newRow("read/write") << Options{.reflink = false, .copyRange = false};
    }
    void movesWhatTheSourceHolds()
    {
        QFETCH(Options, options);
        const TestDir dir;
        const std::string bytes = TestDir::randomBytes(600 * 1024, 7);
        const std::string source = dir.makeFile("shrinking", bytes);
        ByteCounter counter;
        DataMover mover(options, {.observer = &counter});
        Pair pair;
        QCOMPARE(pair.open(source, dir.pathOf("short")), std::string());
        QCOMPARE(::truncate(source.c_str(), 300 * 1024), 0);
        const auto cut = mover.move(pair.source.get(), pair.status, pair.target.get());
        QVERIFY2(cut.ok(), describe(cut).c_str());
        QVERIFY(TestDir::readFile(dir.pathOf("short")) == bytes.substr(0, 300 * 1024));

        Pair kernel;
        QCOMPARE(kernel.open("/proc/version", dir.pathOf("version")), std::string());
        QCOMPARE(kernel.status.st_size, off_t(0));
        const std::uint64_t before = counter.copied;
        const auto read = mover.move(kernel.source.get(), kernel.status, kernel.target.get());
        QVERIFY2(read.ok(), describe(read).c_str());
        const std::string version = TestDir::readFile(dir.pathOf("version"));
        QVERIFY(!version.empty());
        QCOMPARE(version, TestDir::readFile("/proc/version"));
        QCOMPARE(counter.copied - before, std::uint64_t(version.size()));
    }

    // A failure says which side it came from: a source that cannot be read,
    // a target that cannot be written, and a target whose file system runs
    // full (a tmpfs of 1 MiB holding the source too, so that copy_file_range
    // is really used).
    void tellsWhichSideFailed_data()
    {
        QTest::addColumn<Options>("options");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("atSource");
        for (const auto& [label, options] :
             {std::pair{"copy_file_range", Options{}}, std::pair{"read/write", Options{.copyRange = false}}}) {
            QTest::addRow("unreadable source, %s", label) << options << "source" << EBADF << true;
            QTest::addRow("unwritable target, %s", label) << options << "target" << EBADF << false;
            QTest::addRow("full target, %s", label) << options << "full" << ENOSPC << false;
        }
    }
    void tellsWhichSideFailed()
    {
        QFETCH(Options, options);
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(bool, atSource);
        const TestDir dir;
        const std::string folder = dir.makeFolder("volume");
        QVERIFY_CHILD(ChildProcess::run([&] {
            if (fault == "full") {
                if (const auto refused = ChildProcess::mountTmpfs(folder, 0, "size=1m"); !refused.empty())
                    return ChildProcess::skip(refused);
            }
            const std::string source = folder + "/source";
            TestDir::writeFile(source, std::string(600 * 1024, 's'));
            Pair pair;
            const std::string opened = pair.open(source, folder + "/target", fault == "source" ? O_WRONLY : O_RDONLY,
                                                 fault == "target" ? O_RDONLY : O_WRONLY);
            if (!opened.empty())
                return ChildProcess::fail(opened);
            DataMover mover(options);
            const auto result = mover.move(pair.source.get(), pair.status, pair.target.get());
            if (result.error.code() != code || result.atSource() != atSource)
                return ChildProcess::fail("the move gave " + describe(result));
            return ChildProcess::pass();
        }));
    }
};

QTEST_GUILESS_MAIN(TestDataMover)
#include "tst_datamover.moc"
