/*
 * Tests RunOutcome, the record of one copy run that turns counts, per-file errno failures and disk
 * state into text for a person and a log. ReasonOf maps an errno and the side it happened on to a
 * Reason; for EINVAL it also uses whether the name held a slash. Summary gives the headline, Body
 * the detail lines, and ReportLine an English log line that, in the cases checked, is empty
 * exactly when Complete holds. Each case sets the public fields directly and compares exact
 * strings, so the Russian wording, plural agreement and line order are all fixed here.
 */
#include "copy/RunOutcome.h"

#include <QTest>

#include <cerrno>
#include <string>

using Reason = RunOutcome::Reason;
using platform::Side;

// QTest data columns accept only types known to Qt's metatype system, so both enums are declared
// before addColumn uses them.
Q_DECLARE_METATYPE(RunOutcome::Reason)
Q_DECLARE_METATYPE(platform::Side)

class TestRunOutcome : public QObject {
    Q_OBJECT

private slots:
    // Every errno a copy can end with comes to a reason a person can act on.
    void reasonOfEveryFailure_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<platform::Side>("side");
        QTest::addColumn<Reason>("reason");
        // EEXIST on the destination is the one code that yields NameTaken, which the start-number
        // suggestion in later cases depends on.
        QTest::newRow("name taken") << EEXIST << Side::Destination << Reason::NameTaken;
        QTest::newRow("disk full") << ENOSPC << Side::Destination << Reason::NoSpace;
        QTest::newRow("quota") << EDQUOT << Side::Destination << Reason::NoSpace;
        QTest::newRow("read-only") << EROFS << Side::Destination << Reason::NotWritable;
        QTest::newRow("no write permission") << EACCES << Side::Destination << Reason::NotWritable;
        // ENODEV and ENOENT on the destination both give NotTheChosenFolder; the same ENODEV on
        // the source gives SourceNotTheChosenFolder, so the side changes the reason.
        QTest::newRow("another folder now") << ENODEV << Side::Destination << Reason::NotTheChosenFolder;
        QTest::newRow("folder removed") << ENOENT << Side::Destination << Reason::NotTheChosenFolder;
        QTest::newRow("disk pulled") << EIO << Side::Destination << Reason::DiskGone;
        QTest::newRow("share gone") << ENOTCONN << Side::Destination << Reason::DiskGone;
        QTest::newRow("name too long") << ENAMETOOLONG << Side::Destination << Reason::NameNotAllowed;
        QTest::newRow("character refused") << EILSEQ << Side::Destination << Reason::NameNotAllowed;
        // EACCES gives NotWritable on the destination but SourceUnreadable on the source.
        QTest::newRow("unreadable source") << EACCES << Side::Source << Reason::SourceUnreadable;
        QTest::newRow("source gone") << ENOENT << Side::Source << Reason::SourceUnreadable;
        QTest::newRow("disk unmounted") << ENOMEDIUM << Side::Destination << Reason::DiskGone;
        // Per these rows, EBADMSG on the destination maps to StoredWrongly and EBUSY on the source
        // to SourceChanged.
        QTest::newRow("copy read back differs") << EBADMSG << Side::Destination << Reason::StoredWrongly;
        QTest::newRow("source changed") << EBUSY << Side::Source << Reason::SourceChanged;
        QTest::newRow("source folder not the chosen one") << ENODEV << Side::Source << Reason::SourceNotTheChosenFolder;
        // An errno with no specific reason falls through to Other.
        QTest::newRow("file too large") << EFBIG << Side::Destination << Reason::Other;
    }
    void reasonOfEveryFailure()
    {
        QFETCH(int, code);
        QFETCH(platform::Side, side);
        QFETCH(Reason, reason);
        QCOMPARE(RunOutcome::ReasonOf(code, side), reason);
    }

    // Failures of one reason share a line with their count and the first
    // few names; other reasons get lines of their own, in the order met.
    void textGroupsFailuresByReason()
    {
        RunOutcome outcome;
        outcome.listed = 10;
        outcome.copied = 3;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
            outcome.failures.push_back({name, ENOSPC, Side::Destination});
        outcome.failures.push_back({"f.jpg", EEXIST, Side::Destination});
        // EFBIG maps to Other; only the line's ending is pinned, and since " — 1: g.jpg." alone is
        // 12 characters, the length check requires some reason text before it.
        outcome.failures.push_back({"g.jpg", EFBIG, Side::Destination});
        // With a taken name present, freeStart adds a closing line suggesting 301 as the start
        // number.
        outcome.freeStart = 301;

        QCOMPARE(QString::fromStdString(outcome.Summary()), QString("Скопировано 3 из 10"));
        const QStringList lines = QString::fromStdString(outcome.Body()).split('\n');
        // Four lines: the three reason groups in the order of their first failure, then the
        // suggestion.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("На диске нет места — 5: a.jpg, b.jpg, c.jpg и ещё 2."));
        QCOMPARE(lines[1], QString("Имя уже занято — 1: f.jpg."));
        QVERIFY2(lines[2].endsWith(" — 1: g.jpg.") && lines[2].size() > 13, qPrintable(lines[2]));
        QCOMPARE(lines[3], QString("С начальным номером 301 весь список скопируется без занятых имён."));
        // "7 failed" counts the failure entries: five, one and one.
        QCOMPARE(QString::fromStdString(outcome.ReportLine()), QString("copied 3 of 10 files, 7 failed"));
    }

    // A run whose source folder is no longer the one its list was read from
    // (another card at the same place) copies nothing and says why in one line.
    void sourceFolderNoLongerTheChosenOne()
    {
        RunOutcome outcome;
        outcome.listed = 200;
        for (int i = 1; i <= 200; ++i)
            outcome.failures.push_back({"IMG_" + std::to_string(10000 + i).substr(1) + ".JPG", ENODEV, Side::Source});
        QCOMPARE(QString::fromStdString(outcome.Summary()), QString("Скопировано 0 из 200"));
        // All 200 failures share one reason, so the body is one line ending "и ещё 197", 200 minus
        // the three names shown.
        QCOMPARE(QString::fromStdString(outcome.Body()),
                 QString("Папка источника уже не та, что была выбрана — 200: IMG_0001.JPG, IMG_0002.JPG, "
                         "IMG_0003.JPG и ещё 197."));
    }

    void stoppedAndCompleteRuns()
    {
        RunOutcome stopped;
        stopped.listed = 300;
        stopped.copied = 12;
        stopped.stopped = true;
        // A stopped run is never Complete, even with no failures.
        QVERIFY(!stopped.Complete());
        QCOMPARE(QString::fromStdString(stopped.Summary()), QString("Копирование остановлено: скопировано 12 из 300"));
        // 288 is listed minus copied, 300 - 12.
        QCOMPARE(QString::fromStdString(stopped.Body()), QString("Не скопированы после остановки: 288."));
        QCOMPARE(QString::fromStdString(stopped.ReportLine()),
                 QString("copied 12 of 300 files, 0 failed; the run was stopped"));

        // A stop whose copy waits on a disk that does not answer says so
        // after the count of what was not copied.
        RunOutcome abandoned = stopped;
        // abandoned keeps the same headline and only appends a second body line.
        abandoned.abandoned = true;
        QCOMPARE(QString::fromStdString(abandoned.Summary()), QString::fromStdString(stopped.Summary()));
        QCOMPARE(QString::fromStdString(abandoned.Body()),
                 QString("Не скопированы после остановки: 288.\n"
                         "Диск назначения не отвечает: начатая копия будет удалена, когда он ответит."));

        RunOutcome complete;
        // Nothing failed and copied equals listed: the generic headline, and no log line at all.
        complete.listed = complete.copied = 5;
        QVERIFY(complete.Complete());
        QCOMPARE(QString::fromStdString(complete.Summary()), QString("Копирование завершено"));
        QCOMPARE(QString::fromStdString(complete.Body()), QString("Скопировано 5 из 5."));
        QCOMPARE(complete.ReportLine(), std::string());
    }

    // A repeated run tells the copies an earlier run made as already there,
    // counted with the copies made in "N из M", so that a run that finds the
    // rest there is whole; they are no failures, and without other taken
    // names no start number is suggested. A stopped repeat counts them as
    // reached.
    void copiesAlreadyThere_data()
    {
        QTest::addColumn<int>("copied");
        QTest::addColumn<int>("alreadyThere");
        QTest::addColumn<int>("taken");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("report");
        // Copies already present count toward "N из M" in summary and body (100 + 100 = 200 of
        // 200), but the log line keeps them apart: copied 100, plus 100 already in the
        // destination.
        QTest::newRow("the rest copied") << 100 << 100 << 0 << false << "Копирование завершено"
                                         << "Скопировано 200 из 200.\n100 уже были в папке назначения."
                                         << "copied 100 of 200 files, 100 already in the destination folder, 0 failed";
        QTest::newRow("all there") << 0 << 200 << 0 << false << "Копирование завершено"
                                   << "Скопировано 200 из 200.\n200 уже были в папке назначения."
                                   << "copied 0 of 200 files, 200 already in the destination folder, 0 failed";
        // The already-there line agrees with its number: 1 and 21 take the singular verb, 11 and
        // 100 the plural.
        QTest::newRow("one there") << 4 << 1 << 0 << false << "Копирование завершено"
                                   << "Скопировано 5 из 5.\n1 уже был в папке назначения."
                                   << "copied 4 of 5 files, 1 already in the destination folder, 0 failed";
        QTest::newRow("twenty-one there") << 179 << 21 << 0 << false << "Копирование завершено"
                                          << "Скопировано 200 из 200.\n21 уже был в папке назначения."
                                          << "copied 179 of 200 files, 21 already in the destination folder, 0 failed";
        QTest::newRow("eleven there") << 189 << 11 << 0 << false << "Копирование завершено"
                                      << "Скопировано 200 из 200.\n11 уже были в папке назначения."
                                      << "copied 189 of 200 files, 11 already in the destination folder, 0 failed";
        // Two taken names make the run incomplete: 98 + 100 = 198 of 200, with the failures line
        // first, then the already-there line, then the suggestion.
        QTest::newRow("two names held by other files")
            << 98 << 100 << 2 << false << "Скопировано 198 из 200"
            << "Имя уже занято — 2: a.jpg, b.jpg.\n100 уже были в папке назначения.\nС начальным номером 201 весь "
               "список скопируется без занятых имён."
            << "copied 98 of 200 files, 100 already in the destination folder, 2 failed";
        // Stopped: 12 copied plus 100 already there gives 112 of 200, and 200 - 112 = 88 not
        // copied; the already-there line comes before the stop line.
        QTest::newRow("stopped") << 12 << 100 << 0 << true << "Копирование остановлено: скопировано 112 из 200"
                                 << "100 уже были в папке назначения.\nНе скопированы после остановки: 88."
                                 << "copied 12 of 200 files, 100 already in the destination folder, 0 failed; the run "
                                    "was stopped";
    }
    void copiesAlreadyThere()
    {
        QFETCH(int, copied);
        QFETCH(int, alreadyThere);
        QFETCH(int, taken);
        QFETCH(bool, stopped);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        QFETCH(QString, report);
        RunOutcome outcome;
        outcome.copied = static_cast<std::size_t>(copied);
        outcome.alreadyThere = static_cast<std::size_t>(alreadyThere);
        // A finished run lists every file that was copied, already there or blocked by a taken
        // name; a stopped run lists 200, however far it got.
        outcome.listed = stopped ? 200 : outcome.copied + outcome.alreadyThere + static_cast<std::size_t>(taken);
        outcome.stopped = stopped;
        for (int i = 0; i < taken; ++i)
            outcome.failures.push_back({std::string(1, char('a' + i)) + ".jpg", EEXIST, Side::Destination});
        // freeStart is set only when some name was taken, matching the rows that show no
        // suggestion.
        if (taken > 0)
            outcome.freeStart = 201;
        QCOMPARE(outcome.Complete(), taken == 0 && !stopped);
        QCOMPARE(QString::fromStdString(outcome.Summary()), summary);
        QCOMPARE(QString::fromStdString(outcome.Body()), body);
        QCOMPARE(QString::fromStdString(outcome.ReportLine()), report);
    }

    // «Копирование завершено» and the count of all heads only a run whose
    // every copy is whole and, on a removable disk, on the medium; a disk
    // that refused data at the end heads the notification whatever else
    // happened, failures and stops included.
    void headlineOnlyForWholeRuns_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("removable");
        QTest::addColumn<bool>("writtenOut");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        // This warning stands in for the count line whenever a removable disk was not written out,
        // whether or not mediumRefused was set.
        const QString notOnIt = "Диск «STICK» принял не всё записанное: не извлекайте его, пока не проверите копии.";
        QTest::newRow("fixed disk") << false << false << false << false << false << "Копирование завершено"
                                    << "Скопировано 5 из 5.";
        QTest::newRow("removable disk, written out")
            << false << false << true << true << false << "Копирование завершено"
            << "Скопировано 5 из 5.\nДиск «STICK» можно извлечь.";
        // On a removable disk, either refusal or not being written out turns the headline into
        // "Диск не принял данные", even when nothing else went wrong.
        QTest::newRow("flush refused") << false << false << true << false << true << "Диск не принял данные" << notOnIt;
        QTest::newRow("not written out, nothing refused")
            << false << false << true << false << false << "Диск не принял данные" << notOnIt;
        // Failure and stop lines are kept, and the disk warning is appended last.
        QTest::newRow("flush refused after failures")
            << false << true << true << false << true << "Диск не принял данные"
            << "На диске нет места — 1: e.jpg.\n" + notOnIt;
        QTest::newRow("flush refused after a stop") << true << false << true << false << true << "Диск не принял данные"
                                                    << "Не скопированы после остановки: 1.\n" + notOnIt;
        QTest::newRow("stopped, written out")
            << true << false << true << true << false << "Копирование остановлено: скопировано 4 из 5"
            << "Не скопированы после остановки: 1.\nДиск «STICK» можно извлечь.";
        QTest::newRow("failures, written out") << false << true << true << true << false << "Скопировано 4 из 5"
                                               << "На диске нет места — 1: e.jpg.\nДиск «STICK» можно извлечь.";
    }
    void headlineOnlyForWholeRuns()
    {
        QFETCH(bool, stopped);
        QFETCH(bool, failed);
        QFETCH(bool, removable);
        QFETCH(bool, writtenOut);
        QFETCH(bool, refused);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        RunOutcome outcome;
        outcome.listed = 5;
        // One file short whenever the row stops or fails, so copied is then 4 of 5.
        outcome.copied = stopped || failed ? 4 : 5;
        outcome.stopped = stopped;
        if (failed)
            outcome.failures.push_back({"e.jpg", ENOSPC, Side::Destination});
        // Without removable set, a false writtenOut still gives a complete run, as the "fixed
        // disk" row shows.
        if (removable)
            outcome.removable = RunOutcome::Disk{"STICK", 'E'};
        outcome.writtenOut = writtenOut;
        outcome.mediumRefused = refused;
        QCOMPARE(QString::fromStdString(outcome.Summary()), summary);
        QCOMPARE(QString::fromStdString(outcome.Body()), body);
        // Complete is tied to the headline: true exactly in the rows headed "Копирование
        // завершено".
        QCOMPARE(outcome.Complete(), summary == "Копирование завершено");
        QCOMPARE(outcome.ReportLine().empty(), outcome.Complete());
        // The log line names the disk's refusal only when mediumRefused is set, so "not written
        // out, nothing refused" shares the headline but not this ending.
        QCOMPARE(QString::fromStdString(outcome.ReportLine()).endsWith("the disk did not take everything written"),
                 refused);
    }

    // A name is told by what is wrong with it: a "/" as the name's own
    // fault, a character the disk refuses (EILSEQ, or EINVAL from a kernel
    // driver) as the disk's.
    void nameProblemsTold_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("slash");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("line");
        QTest::newRow("slash in the name")
            << EINVAL << true << Reason::NameHoldsSlash << "Копия не создана: имя содержит «/» — 2: a.jpg, b.jpg.";
        QTest::newRow("refused by the driver")
            << EINVAL << false << Reason::NameNotAllowed << "Имя недопустимо на этом диске — 2: a.jpg, b.jpg.";
        QTest::newRow("character refused")
            << EILSEQ << false << Reason::NameNotAllowed << "Имя недопустимо на этом диске — 2: a.jpg, b.jpg.";
        QTest::newRow("too long") << ENAMETOOLONG << false << Reason::NameNotAllowed
                                  << "Имя недопустимо на этом диске — 2: a.jpg, b.jpg.";
    }
    void nameProblemsTold()
    {
        QFETCH(int, code);
        QFETCH(bool, slash);
        QFETCH(Reason, reason);
        QFETCH(QString, line);
        RunOutcome outcome;
        outcome.listed = 2;
        // The fourth member of each failure is the slash flag; both failures share a reason, so
        // the body is a single grouped line.
        outcome.failures = {{"a.jpg", code, Side::Destination, slash}, {"b.jpg", code, Side::Destination, slash}};
        // The overload taking a whole failure sees the slash flag, which the errno-and-side
        // overload cannot.
        QCOMPARE(RunOutcome::ReasonOf(outcome.failures.front()), reason);
        QCOMPARE(QString::fromStdString(outcome.Summary()), QString("Скопировано 0 из 2"));
        QCOMPARE(QString::fromStdString(outcome.Body()), line);
    }

    // A run onto a removable disk ends by telling whether it may be pulled
    // out now, naming it as the person knows it; a failed write-out says not to.
    void removableDiskLine_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<char>("letter");
        QTest::addColumn<bool>("writtenOut");
        QTest::addColumn<QString>("line");
        // A label names the disk in quotes; without one the letter and a colon are used, and with
        // neither the disk goes unnamed.
        QTest::newRow("label") << "КАРТА 2" << 'E' << true << "Диск «КАРТА 2» можно извлечь.";
        QTest::newRow("letter only") << "" << 'F' << true << "Диск F: можно извлечь.";
        // '\0' stands for no drive letter.
        QTest::newRow("neither") << "" << '\0' << true << "Диск можно извлечь.";
        QTest::newRow("not written out") << "STICK" << 'E' << false
                                         << "Диск «STICK» принял не всё записанное: не извлекайте его, пока не "
                                            "проверите копии.";
    }
    void removableDiskLine()
    {
        QFETCH(QString, label);
        QFETCH(char, letter);
        QFETCH(bool, writtenOut);
        QFETCH(QString, line);
        RunOutcome complete;
        complete.listed = complete.copied = 40;
        complete.removable = RunOutcome::Disk{label.toStdString(), letter};
        complete.writtenOut = writtenOut;
        // Copies not all on the medium are not counted as copied.
        const QString counted = writtenOut ? "Скопировано 40 из 40.\n" : "";
        QCOMPARE(QString::fromStdString(complete.Body()), counted + line);

        RunOutcome stopped = complete;
        stopped.copied = 12;
        stopped.stopped = true;
        // 40 - 12 = 28 left after the stop, and the disk line follows the stop line just as it
        // follows the count line.
        QCOMPARE(QString::fromStdString(stopped.Body()), "Не скопированы после остановки: 28.\n" + line);
    }

    // A run onto a removable disk whose copies were all read back from it and
    // found equal says so before the disk may be pulled out, the noun agreeing
    // with the number; a copy the disk stored wrongly makes it suspect, and a
    // disk gone mid-run is not said to be ready either.
    void provenCopiesLine_data()
    {
        QTest::addColumn<int>("copied");
        QTest::addColumn<int>("failedCode");
        QTest::addColumn<QString>("body");
        // With proven set, the noun agrees in number: 12 takes "копий", 2 "копии", 21 "копия", and
        // 1 gets a singular sentence of its own.
        QTest::newRow("all twelve") << 12 << 0
                                    << "Скопировано 12 из 12.\nВсе 12 копий проверены: совпадают с исходными файлами. "
                                       "Диск «STICK» можно извлечь.";
        QTest::newRow("two") << 2 << 0
                             << "Скопировано 2 из 2.\nВсе 2 копии проверены: совпадают с исходными файлами. Диск "
                                "«STICK» можно извлечь.";
        QTest::newRow("twenty-one") << 21 << 0
                                    << "Скопировано 21 из 21.\nВсе 21 копия проверены: совпадают с исходными файлами. "
                                       "Диск «STICK» можно извлечь.";
        QTest::newRow("one") << 1 << 0
                             << "Скопировано 1 из 1.\nКопия проверена: совпадает с исходным файлом. Диск «STICK» "
                                "можно извлечь.";
        // EBADMSG failures drop the proven line and replace the eject line with a warning that the
        // disk stores data wrongly.
        QTest::newRow("two stored wrongly")
            << 10 << EBADMSG
            << "Копия на диске не совпала с исходным файлом и удалена — 2: a.jpg, b.jpg.\nДиск «STICK» хранит данные "
               "неверно: не полагайтесь на него.";
        // ENOMEDIUM leaves only the failure line, with neither a proven nor an eject line.
        QTest::newRow("disk unmounted") << 10 << ENOMEDIUM << "Диск отключён или не отвечает — 2: a.jpg, b.jpg.";
        // Taken names do not cast doubt on the disk, so the ten copies made are still reported as
        // checked and the disk as ready.
        QTest::newRow("names taken, the rest proven")
            << 10 << EEXIST
            << "Имя уже занято — 2: a.jpg, b.jpg.\nВсе 10 копий проверены: совпадают с исходными файлами. Диск "
               "«STICK» можно извлечь.";
    }
    void provenCopiesLine()
    {
        QFETCH(int, copied);
        QFETCH(int, failedCode);
        QFETCH(QString, body);
        RunOutcome outcome;
        outcome.copied = static_cast<std::size_t>(copied);
        outcome.listed = outcome.copied;
        if (failedCode != 0) {
            // The two failed files are added to listed, so copied falls short of it whenever there
            // is a failure.
            outcome.listed += 2;
            outcome.failures = {{"a.jpg", failedCode, Side::Destination}, {"b.jpg", failedCode, Side::Destination}};
        }
        outcome.removable = RunOutcome::Disk{"STICK", 'E'};
        outcome.writtenOut = true;
        outcome.proven = true;
        QCOMPARE(QString::fromStdString(outcome.Body()), body);
        // Any failure makes the run incomplete.
        QVERIFY(failedCode == 0 || !outcome.Complete());
    }

    // On a removable disk the copies found already there were read back from
    // its medium and compared as the new ones were: they count as checked.
    void provenCountsCopiesAlreadyThere()
    {
        RunOutcome outcome;
        outcome.listed = 12;
        outcome.copied = 8;
        // 8 new copies plus 4 already there give "Все 12 копий проверены".
        outcome.alreadyThere = 4;
        outcome.removable = RunOutcome::Disk{"STICK", 'E'};
        outcome.writtenOut = true;
        outcome.proven = true;
        QCOMPARE(QString::fromStdString(outcome.Body()),
                 QString("Скопировано 12 из 12.\n4 уже были в папке назначения.\nВсе 12 копий проверены: совпадают с "
                         "исходными файлами. Диск «STICK» можно извлечь."));
    }

    // A run whose recovery record could not be kept says so, once, under
    // whatever else it tells, complete or not.
    void recordNotKeptLine_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("before");
        QTest::newRow("complete") << false << "Скопировано 7 из 7.";
        QTest::newRow("stopped") << true << "Не скопированы после остановки: 4.";
    }
    void recordNotKeptLine()
    {
        QFETCH(bool, stopped);
        QFETCH(QString, before);
        RunOutcome outcome;
        outcome.listed = 7;
        // 7 - 3 = 4 left after the stop.
        outcome.copied = stopped ? 3 : 7;
        outcome.stopped = stopped;
        // recordFailed appends its line last, after the count line or the stop line.
        outcome.recordFailed = true;
        QCOMPARE(QString::fromStdString(outcome.Body()),
                 before
                     + "\nНе удалось вести запись о копировании: если копирование прервётся, на диске может остаться "
                       "недоделанная копия.");
    }
};

// Main that runs every private slot without a GUI application; the moc include supplies the
// Q_OBJECT code.
QTEST_GUILESS_MAIN(TestRunOutcome)
#include "tst_runoutcome.moc"
