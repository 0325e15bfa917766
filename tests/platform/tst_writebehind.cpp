#include "platform/CopyObserver.h"
#include "platform/UniqueFd.h"
#include "platform/WriteBehind.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using platform::UniqueFd;
using platform::WriteBehind;

namespace {

struct MediumCount : platform::CopyObserver {
    std::uint64_t reached = 0;
    void Copied(std::uint64_t) override { }
    void OnMedium(std::uint64_t bytes) override { reached += bytes; }
};

// Writes size bytes into a new file of dir in pieces of step bytes, telling
// writeBehind of each, and checks after each that no more than the bound and
// the open piece are under way.
bool writeFile(const TestDir& dir, const std::string& name, std::size_t size, std::size_t step,
               WriteBehind& writeBehind, bool end = true)
{
    const UniqueFd fd(::open((dir.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() || writeBehind.startFile(fd.get()).failed())
        return false;
    const std::string data(step, 'x');
    for (std::size_t offset = 0; offset < size; offset += step) {
        if (::pwrite(fd.get(), data.data(), step, static_cast<off_t>(offset)) != static_cast<ssize_t>(step))
            return false;
        if (writeBehind.wrote(static_cast<off_t>(offset), step).failed())
            return false;
        if (writeBehind.underWay() > WriteBehind::DefaultBound + WriteBehind::PieceBytes)
            return false;
    }
    return !end || writeBehind.endFile().ok();
}

} // namespace

class TestWriteBehind : public QObject {
    Q_OBJECT

private slots:
    // Whatever the shape of the writes, the bytes under way stay within the
    // bound, every byte is told as reached exactly once, and a drain leaves
    // nothing under way.
    void everyByteReachesTheMediumOnce_data()
    {
        QTest::addColumn<std::size_t>("files");
        QTest::addColumn<std::size_t>("bytes");
        QTest::addColumn<std::size_t>("step");
        constexpr std::size_t KiB = 1024;
        constexpr std::size_t MiB = 1024 * KiB;
        QTest::newRow("one big file, big writes") << std::size_t(1) << 24 * MiB << MiB;
        QTest::newRow("one big file, small writes") << std::size_t(1) << 12 * MiB << 4 * KiB;
        QTest::newRow("many small files") << std::size_t(300) << 64 * KiB << 64 * KiB;
    }
    void everyByteReachesTheMediumOnce()
    {
        QFETCH(std::size_t, files);
        QFETCH(std::size_t, bytes);
        QFETCH(std::size_t, step);
        const TestDir dir;
        MediumCount medium;
        WriteBehind writeBehind;
        writeBehind.setObserver(&medium);
        for (std::size_t i = 0; i < files; ++i)
            QVERIFY(writeFile(dir, "f" + std::to_string(i), bytes, step, writeBehind));
        QVERIFY(writeBehind.drain().ok());
        QCOMPARE(writeBehind.underWay(), std::uint64_t(0));
        QCOMPARE(medium.reached, std::uint64_t(files * bytes));
    }

    // A file given up is not waited for; what it had under way counts as
    // reached, so that the progress of the files after it still ends full.
    void abandonedFileCountsAsReached()
    {
        const TestDir dir;
        MediumCount medium;
        WriteBehind writeBehind;
        writeBehind.setObserver(&medium);
        QVERIFY(writeFile(dir, "kept", std::size_t(3) << 20, std::size_t(256) << 10, writeBehind));
        QVERIFY(writeFile(dir, "given up", std::size_t(3) << 20, std::size_t(256) << 10, writeBehind, false));
        writeBehind.abandonFile();
        QVERIFY(writeBehind.drain().ok());
        QCOMPARE(medium.reached, std::uint64_t(6) << 20);
    }

    // Each file under way holds a descriptor: however small the files, no
    // more than a bounded number of them stay open.
    void filesUnderWayAreBounded()
    {
        const TestDir dir;
        WriteBehind writeBehind;
        const auto openNow = [] {
            std::size_t count = 0;
            for (int fd = 0; fd < 4096; ++fd)
                count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
            return count;
        };
        const std::size_t before = openNow();
        for (int i = 0; i < 200; ++i)
            QVERIFY(writeFile(dir, "f" + std::to_string(i), 4096, 4096, writeBehind));
        QVERIFY(openNow() <= before + WriteBehind::MostFiles);
        QVERIFY(writeBehind.drain().ok());
        QCOMPARE(openNow(), before);
    }
};

QTEST_GUILESS_MAIN(TestWriteBehind)
#include "tst_writebehind.moc"
