/*
 * Checks the lines that Reporter writes to standard error. Format puts the program's name in front
 * of one message and escapes its control bytes, and Message turns each kind of FileCopier trouble
 * into a sentence that names the paths and the error. The last test runs a NumberedCopyRun in a
 * temporary folder and captures standard error for the whole run. It then compares the full
 * output, so the failures and the closing summary must come in that order, with nothing else
 * written.
 */
#include "copy/NumberedCopyRun.h"
#include "copy/Reporter.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestDir.h"

#include <QTest>

#include <cstring>
#include <string>

using platform::FolderPath;
using platform::SysError;
using Trouble = platform::FileCopier::Trouble;
using Kind = Trouble::Kind;

// Needed for Trouble to serve as a QTest data column in addColumn<Trouble> and QFETCH below.
Q_DECLARE_METATYPE(Trouble)

class TestReporter : public QObject {
    Q_OBJECT

private slots:
    // Every line starts with the program's name and ends at its one line
    // break: control characters inside, which a file name may hold, are
    // written out, every other byte (UTF-8 included) passes as it is.
    void formatsEveryLineAlike_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << QByteArray("copied 1 of 2 files, 1 failed")
                               << QByteArray("tarvek: copied 1 of 2 files, 1 failed\n");
        QTest::newRow("empty") << QByteArray("") << QByteArray("tarvek: \n");
        // Each control byte becomes a lowercase two-digit \xNN escape: the line break gives \x0a,
        // ESC \x1b, tab \x09 and DEL \x7f, while the printable "[2J" after ESC is left as it is.
        QTest::newRow("line break, escape, tab, delete")
            << QByteArray("a\nb\x1b[2Jc\td\x7f") << QByteArray("tarvek: a\\x0ab\\x1b[2Jc\\x09d\\x7f\n");
        QTest::newRow("Cyrillic") << QByteArray("не удалось открыть дисплей «:9»")
                                  << QByteArray("tarvek: не удалось открыть дисплей «:9»\n");
    }
    void formatsEveryLineAlike()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, line);
        QCOMPARE(QByteArray::fromStdString(Reporter::Format(message.toStdString())), line);
    }

    void tellsEachTrouble_data()
    {
        QTest::addColumn<Trouble>("trouble");
        QTest::addColumn<QString>("message");
        // Taken from strerror so the expected text follows the C library's own wording for ENOENT.
        const std::string noEntry = std::strerror(ENOENT);
        QTest::newRow("failed copy") << Trouble{Kind::CopyFailed, SysError(EEXIST), "/d/Copy1.Jpg", "/s/a.jpg"}
                                     << "cannot copy '/s/a.jpg' to '/d/Copy1.Jpg': File exists";
        // EILSEQ gets a sentence of its own in place of the library's text, since the disk refuses
        // the name itself.
        QTest::newRow("name the disk refuses")
            << Trouble{Kind::CopyFailed, SysError(EILSEQ), "/d/a:b.Jpg", "/s/a.jpg"}
            << "cannot copy '/s/a.jpg' to '/d/a:b.Jpg': the name is not allowed on this disk";
        // The quotes around each path keep blanks at its ends visible; the expected text shows
        // they are not trimmed.
        QTest::newRow("blanks at the ends show")
            << Trouble{Kind::CopyFailed, SysError(ENOENT), "/d/ x ", "/s/ a.jpg"}
            << QString::fromStdString("cannot copy '/s/ a.jpg' to '/d/ x ': " + noEntry);
        // Folder-level kinds carry no source path, and their message names only the destination
        // folder.
        QTest::newRow("folder unusable") << Trouble{Kind::FolderUnusable, SysError(ENOTDIR), "/d", {}}
                                         << "cannot copy into '/d': Not a directory";
        QTest::newRow("folder changed")
            << Trouble{Kind::FolderChanged, SysError(ENODEV), "/media/stick", {}}
            << "cannot copy into '/media/stick': it is no longer the folder that was chosen (its drive may have "
               "been unmounted)";
        QTest::newRow("folder removed") << Trouble{Kind::FolderRemoved, SysError(ENOENT), "/d", {}}
                                        << "cannot copy into '/d': the folder has been removed";
        QTest::newRow("folder unmounted") << Trouble{Kind::FolderUnmounted, SysError(ENOMEDIUM), "/media/stick", {}}
                                          << "cannot copy into '/media/stick': its disk has been unmounted";
        // Here the error code's text does not appear: the sentence comes from the kind alone, as
        // it also does for the changed source, the removed folder and the unmounted folder.
        QTest::newRow("copy differs")
            << Trouble{Kind::CopyDiffers, SysError(EBADMSG), "/d/Copy1.Jpg", "/s/a.jpg"}
            << "the copy of '/s/a.jpg' to '/d/Copy1.Jpg' read back from the disk differs from its source: it was "
               "removed (the disk stores data wrongly)";
        QTest::newRow("source changed") << Trouble{
            Kind::SourceChanged, SysError(EBUSY), "/d/Copy1.Jpg",
            "/s/a.jpg"} << "cannot copy '/s/a.jpg' to '/d/Copy1.Jpg': the source changed while it was copied";
        // RecordFailed carries no paths at all; only the error text follows the fixed sentence.
        QTest::newRow("record failed")
            << Trouble{Kind::RecordFailed, SysError(EROFS), {}, {}}
            << "cannot keep a record of the copy in progress (a copy cut short by the program's end may stay "
               "half-made): Read-only file system";
        QTest::newRow("temporary left") << Trouble{Kind::TemporaryLeft, SysError(EPERM), "/d/.tarvek-x", {}}
                                        << "cannot remove '/d/.tarvek-x': Operation not permitted";
    }
    void tellsEachTrouble()
    {
        QFETCH(Trouble, trouble);
        QFETCH(QString, message);
        QCOMPARE(QString::fromStdString(Reporter::Message(trouble)), message);
    }

    // A run tells each failed copy on a line of its own, then its outcome,
    // and nothing else; a file name holding a line break and an escape stays
    // on its line and cannot reach the terminal as a command.
    void aRunTellsEachFailureOnItsOwnLine()
    {
        const TestDir dir;
        const FolderPath source(dir.makeFolder("source"));
        const FolderPath destination(dir.makeFolder("destination"));
        dir.makeFile("source/photo.jpg", "picture");
        dir.makeFile("source/taken.jpg", "picture");
        // This old file holds the second copy name, so taken.jpg, second in the list, fails with
        // EEXIST while photo.jpg becomes Copy00001.Jpg.
        dir.makeFile("destination/Copy00002.Jpg", "old");
        // The third name has no source file, so it fails with ENOENT; its copy name is still
        // Copy00003.Jpg, because numbers follow each file's place in the list.
        NumberedCopyRun run("1", source, {"photo.jpg", "taken.jpg", "two\nlines\x1b[2J.jpg"}, destination, "Copy",
                            ".Jpg");
        run.SetRecordFolder(dir.pathOf("state"));
        // The capture starts before Start so that every line the run writes goes into the file;
        // finish returns what was written.
        StderrCapture capture(dir.pathOf("stderr.txt"));
        run.Start();
        run.Wait();
        const std::string written = capture.finish();
        // The source path of the odd name is expected with its line break and ESC escaped, all on
        // one line, and the summary counts 1 of 3 copied, 2 failed.
        QCOMPARE(written,
                 "tarvek: cannot copy '" + source.join("taken.jpg") + "' to '" + destination.join("Copy00002.Jpg")
                     + "': File exists\n" + "tarvek: cannot copy '" + source.join("two\\x0alines\\x1b[2J.jpg")
                     + "' to '" + destination.join("Copy00003.Jpg") + "': " + std::strerror(ENOENT) + "\n"
                     + "tarvek: copied 1 of 3 files, 2 failed\n");
    }
};

QTEST_GUILESS_MAIN(TestReporter)
#include "tst_reporter.moc"
