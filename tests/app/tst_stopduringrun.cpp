#include "app/TForm1.h"
#include "copy/MakeCopyName.h"
#include "copy/NumberedCopyRun.h"
#include "framework/TApplication.h"
#include "framework/THeldInputLoop.h"
#include "panels/DeadlineCall.h"
#include "panels/LiveDriveTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/StopAndWait.h"
#include "tests/support/TestDir.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

using platform::FolderPath;

namespace {

// Set in main: why the test cannot have mounts of its own, or empty.
std::string mountsRefused;

constexpr int files = 3;

// A gate a worker waits at until the test opens it; shared with the worker,
// which may outlive the test's frame.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void wait()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

} // namespace

// A stop of a copy run from the window, onto a FAT disk through FUSE whose
// server the test stops (SIGSTOP) as a disk that does not answer: Esc gives
// the window back within half a second even so, and it reaches the run from
// a folder list's call that waits in a loop of its own inside the run's.
class TestStopDuringRun : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TApplication> m_application;
    TForm1* m_form = nullptr;
    TestDir m_dir;
    ScratchVolume m_volume;
    std::string m_volumeFolder;
    pid_t m_server = 0;
    std::map<std::string, std::string> m_expected;
    std::string m_collection;

    // Empty once every thread of the server has stopped, else what went wrong.
    std::string hold() const { return stopAndWait(m_server); }
    void release() const { ::kill(m_server, SIGCONT); }

    std::string copyPath(int index) const
    {
        return m_volumeFolder + "/" + MakeCopyName(m_form->Edit3->Text(), index + 1, m_form->Edit1->Text(), {}).name;
    }

    // Until the thread of every run, abandoned ones too, has ended.
    static bool runsEnded() { return NumberedCopyRun::StopEveryRun(std::chrono::milliseconds(20)); }

    // What stands in the destination that is not a whole copy under its own name.
    QString notWhole() const
    {
        QString found;
        for (const auto& entry : std::filesystem::directory_iterator(m_volumeFolder)) {
            const std::string name = entry.path().filename().string();
            const auto copy = m_expected.find(name);
            if (copy == m_expected.end() || TestDir::readFile(entry.path().string()) != copy->second)
                found += QString::fromStdString(name) + ' ';
        }
        return found;
    }

    // Clicks the button and runs during from within the run's loop; returns
    // once the click has returned.
    void clickAndDuringTheRun(const std::function<void()>& during)
    {
        bool clickReturned = false;
        std::function<void()> poll = [&] {
            if (clickReturned)
                return;
            if (THeldInputLoop::Active() == nullptr) {
                QTimer::singleShot(1, poll);
                return;
            }
            during();
        };
        QTimer::singleShot(0, poll);
        const QPoint centre = m_form->Image3->rect().center();
        QTest::mouseClick(m_form->Image3, Qt::LeftButton, {}, centre);
        clickReturned = true;
    }

private slots:
    void initTestCase()
    {
        if (!mountsRefused.empty())
            QSKIP(mountsRefused.c_str());
        m_volumeFolder = m_dir.makeFolder("volume");
        if (const auto refused = m_volume.mount(ScratchVolume::FatFuse, m_dir.pathOf("volume.img"), m_volumeFolder);
            !refused.empty())
            QSKIP(refused.c_str());
        m_server = m_volume.serverPid();
        QVERIFY2(m_server != 0, "the FAT server's process was not found");
        m_dir.makeFolder("src");
        for (int i = 0; i < files; ++i) {
            const std::string name = "img" + std::to_string(i) + ".jpg";
            const std::string data = TestDir::randomBytes(std::size_t(16) << 20, unsigned(i + 7));
            m_dir.makeFile("src/" + name, data);
        }
        m_application = std::make_unique<TApplication>();
        Application->SetTitle("Тарвек");
        Application->CreateForm(Form1);
        m_form = Form1;
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
        for (int i = 0; i < files; ++i)
            m_expected[MakeCopyName(m_form->Edit3->Text(), i + 1, m_form->Edit1->Text(), {}).name]
                = TestDir::readFile(m_dir.pathOf("src/img" + std::to_string(i) + ".jpg"));
        // The drive table follows the mounts as their events come; the mark a
        // stopped run leaves is on the mount the table names.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return LiveDriveTable::system().Table().mountOf(FolderPath(m_volumeFolder)).mountPoint
                    == m_volumeFolder;
            },
            10000));
        m_form->DirectoryListBox1->SetDirectory(FolderPath(m_dir.pathOf("src")));
        m_form->DirectoryListBox2->SetDirectory(FolderPath(m_volumeFolder));
        m_form->Edit2->SetText("1");
        m_collection = m_form->Edit3->Text();
        QCOMPARE(m_form->FileListBox1->Items().size(), std::size_t(files));
    }

    void cleanup()
    {
        m_form->Edit3->SetText(m_collection);
        if (m_server != 0)
            release();
        QVERIFY(QTest::qWaitFor(runsEnded, 10000));
        for (const auto& entry : std::filesystem::directory_iterator(m_volumeFolder))
            std::filesystem::remove(entry.path());
    }

    void cleanupTestCase() { m_application.reset(); }

    // The server stops while the second copy's data goes in: the write
    // waits in the kernel. Esc still gives the window back within half a
    // second, the destination list, re-read, counts as a drive that is not
    // ready instead of waiting, and the window takes input as usual. Once the
    // server goes on, the run's thread removes the copy it was making.
    void escapeOnAStalledDiskGivesTheWindowBack()
    {
        QElapsedTimer sinceEscape;
        bool heldInTime = false;
        std::string holdRefused;
        clickAndDuringTheRun([&] {
            heldInTime = QTest::qWaitFor(
                [&] {
                    std::error_code error;
                    return std::filesystem::file_size(copyPath(1), error) > 0 && !error;
                },
                20000);
            holdRefused = hold();
            // Long enough for the copy to be waiting on the server.
            QTest::qWait(200);
            sinceEscape.start();
            QTest::keyClick(m_form, Qt::Key_Escape);
        });
        const qint64 returned = sinceEscape.elapsed();
        qInfo("Esc gave the window back in %lld ms", returned);
        QVERIFY2(heldInTime, "the second copy was not begun in time");
        QVERIFY2(holdRefused.empty(), holdRefused.c_str());
        QVERIFY2(returned < 500, qPrintable(QString("the click returned %1 ms after Esc").arg(returned)));
        QCOMPARE(THeldInputLoop::Active(), nullptr);
        QCOMPARE(m_form->FileListBox2->Items().size(), std::size_t(0));
        QVERIFY2(!runsEnded(), "the run ended while its disk did not answer");

        const std::string collection = m_form->Edit3->Text();
        m_form->Edit3->LineEdit()->setFocus();
        QTest::keyClick(m_form->Edit3->LineEdit(), Qt::Key_End);
        QTest::keyClicks(m_form->Edit3->LineEdit(), "x");
        QCOMPARE(QString::fromStdString(m_form->Edit3->Text()), QString::fromStdString(collection + "x"));

        release();
        QVERIFY2(QTest::qWaitFor(runsEnded, 10000), "the abandoned run did not end once its disk answered");
        QCOMPARE(notWhole(), QString());
        m_form->FileListBox2->Update();
        QCOMPARE(m_form->FileListBox2->Items().size(), std::size_t(1));
    }

    // A screen reader finds the window busy while a run lasts, a stopped
    // one too, and no longer once it is over.
    void windowIsBusyWhileARunLasts()
    {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_form);
        QVERIFY(!window->state().busy);
        bool busyDuring = false;
        clickAndDuringTheRun([&] {
            busyDuring = window->state().busy;
            QTest::keyClick(m_form, Qt::Key_Escape);
        });
        QVERIFY(busyDuring);
        QVERIFY(!window->state().busy);
        QVERIFY(!m_form->Busy());
    }

    // Esc given while a folder list's call waits in a loop of its own inside
    // the run's loop reaches the run: it stops, the input given after Esc is
    // dropped, and the window goes on as it does without the inner loop.
    void escapeReachesTheRunFromANestedFolderCall_data()
    {
        QTest::addColumn<bool>("nested");
        QTest::newRow("a folder call waiting in a nested loop") << true;
        QTest::newRow("no nested loop") << false;
    }
    void escapeReachesTheRunFromANestedFolderCall()
    {
        QFETCH(bool, nested);
        const std::string collection = m_form->Edit3->Text();
        bool escapeInInnerLoop = false;
        bool answered = false;
        const std::string holdRefused = hold();
        QVERIFY2(holdRefused.empty(), holdRefused.c_str());
        clickAndDuringTheRun([&] {
            THeldInputLoop* runLoop = THeldInputLoop::Active();
            auto gate = std::make_shared<Gate>();
            QTimer::singleShot(60, [&, runLoop, gate] {
                escapeInInnerLoop = THeldInputLoop::Active() != runLoop;
                m_form->Edit3->LineEdit()->setFocus();
                QTest::keyClicks(m_form->Edit3->LineEdit(), "y");
                QTest::keyClick(m_form, Qt::Key_Escape);
                QTest::keyClicks(m_form->Edit3->LineEdit(), "x");
                // The disk answers again: the copy in progress goes on to
                // its next piece, where the stop ends it.
                release();
                QTimer::singleShot(400, [gate] { gate->release(); });
            });
            if (nested)
                answered = DeadlineCall::Run(FolderPath(m_dir.pathOf("src")), [gate] { gate->wait(); });
        });
        QCOMPARE(escapeInInnerLoop, nested);
        QCOMPARE(answered, nested);
        QCOMPARE(THeldInputLoop::Active(), nullptr);
        QVERIFY(QTest::qWaitFor(runsEnded, 10000));
        QCOMPARE(notWhole(), QString());
        QVERIFY2(std::filesystem::is_empty(m_volumeFolder), "the run was not stopped in its first copy");
        QTest::qWait(50);
        QCOMPARE(m_form->Edit3->Text(), collection);
        QTest::keyClicks(m_form->Edit3->LineEdit(), "z");
        QCOMPARE(m_form->Edit3->Text(), collection + "z");
    }
};

// The mounts are the test's own, in a namespace entered before any thread
// exists, and go with it.
int main(int argc, char** argv)
{
    mountsRefused = ::geteuid() == 0 ? ChildProcess::enterPrivateMounts()
                                     : "needs root, to mount file systems in a mount namespace of its own";
    QApplication app(argc, argv);
    TestStopDuringRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stopduringrun.moc"
