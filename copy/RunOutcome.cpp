/*
 * Turns a filled-in RunOutcome into a Russian notification title and body and an English line for
 * standard error. ReasonOf maps an errno, together with the side it failed on, to a Reason.
 * groupsOf uses that mapping to gather the failures into one line per reason (and, for Other, one
 * line per errno), keeping the first NamesShown names of each. Body adds lines on files already
 * there, a stop, the removable disk's state and the recovery record. Every "N of M" counts copied
 * plus alreadyThere.
 */
#include "copy/RunOutcome.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Each reason's words, as the line of the notification begins with them.
const char* wordsFor(RunOutcome::Reason reason)
{
    switch (reason) {
    case RunOutcome::Reason::NameTaken:
        return "Имя уже занято";
    case RunOutcome::Reason::NoSpace:
        return "На диске нет места";
    case RunOutcome::Reason::NotWritable:
        return "Папка назначения только для чтения или закрыта для записи";
    case RunOutcome::Reason::NotTheChosenFolder:
        return "Папка назначения уже не та, что была выбрана";
    case RunOutcome::Reason::DiskGone:
        return "Диск отключён или не отвечает";
    case RunOutcome::Reason::NameNotAllowed:
        return "Имя недопустимо на этом диске";
    case RunOutcome::Reason::NameHoldsSlash:
        return "Копия не создана: имя содержит «/»";
    case RunOutcome::Reason::SourceUnreadable:
        return "Исходный файл не удалось прочитать";
    case RunOutcome::Reason::StoredWrongly:
        return "Копия на диске не совпала с исходным файлом и удалена";
    case RunOutcome::Reason::SourceChanged:
        return "Исходный файл менялся во время копирования";
    case RunOutcome::Reason::SourceNotTheChosenFolder:
        return "Папка источника уже не та, что была выбрана";
    case RunOutcome::Reason::Other:
        // Other has no fixed words; Body writes strerror of the group's code instead.
        break;
    }
    return "";
}

// One line of the text: the failures that share a reason (and, for the rest,
// a system message).
struct Group {
    RunOutcome::Reason reason;
    int code;
    std::size_t count = 0;
    std::vector<std::string> names;
};

std::vector<Group> groupsOf(const std::vector<RunOutcome::Failure>& failures)
{
    std::vector<Group> groups;
    for (const RunOutcome::Failure& failure : failures) {
        const RunOutcome::Reason reason = RunOutcome::ReasonOf(failure);
        // The code only matters for Other. ENOSPC and EDQUOT therefore share one NoSpace line,
        // while two different Other errnos get two lines.
        const int code = reason == RunOutcome::Reason::Other ? failure.code : 0;
        Group* group = nullptr;
        // Each (reason, code) pair is added to groups only once, so at most one existing group
        // matches.
        for (Group& existing : groups) {
            if (existing.reason == reason && existing.code == code)
                group = &existing;
        }
        if (group == nullptr)
            group = &groups.emplace_back(Group{reason, code, 0, {}});
        ++group->count;
        // The count keeps growing past the names kept. With five failures of one reason, three
        // names are kept, the count is 5, and Body adds "and 2 more".
        if (group->names.size() < RunOutcome::NamesShown)
            group->names.push_back(failure.fileName);
    }
    return groups;
}

// "Диск «LABEL»", "Диск E:" or, with neither, "Диск".
std::string diskOf(const RunOutcome::Disk& disk)
{
    // A label wins over a drive letter.
    if (!disk.label.empty())
        return "Диск «" + disk.label + "»";
    if (disk.letter != 0)
        return std::string("Диск ") + disk.letter + ':';
    return "Диск";
}

// "Все 12 копий проверены: совпадают с исходными файлами.", with the noun
// agreeing with the number.
std::string provenOf(std::size_t count)
{
    if (count == 1)
        return "Копия проверена: совпадает с исходным файлом.";
    // Russian noun agreement. 21 gives "копия"; 3 and 22 give "копии"; 5, 11, 12 and 111 give
    // "копий", because tens of 11 to 14 take the genitive plural.
    const std::size_t ones = count % 10;
    const std::size_t tens = count % 100;
    const char* noun = "копий";
    if (ones == 1 && tens != 11)
        noun = "копия";
    else if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        noun = "копии";
    return "Все " + std::to_string(count) + " " + noun + " проверены: совпадают с исходными файлами.";
}

bool anyOf(const std::vector<RunOutcome::Failure>& failures, RunOutcome::Reason reason)
{
    for (const RunOutcome::Failure& failure : failures) {
        if (RunOutcome::ReasonOf(failure) == reason)
            return true;
    }
    return false;
}

// The files of the list that are in the destination now: copied by this run
// or already there.
std::size_t inPlaceOf(const RunOutcome& outcome)
{
    return outcome.copied + outcome.alreadyThere;
}

std::string copiedOf(const RunOutcome& outcome)
{
    return "скопировано " + std::to_string(inPlaceOf(outcome)) + " из " + std::to_string(outcome.listed);
}

// "100 уже были в папке назначения.", the verb agreeing with the number.
std::string alreadyThereOf(std::size_t count)
{
    // 1 and 21 take the singular verb; 11 and 5 take the plural.
    const bool one = count % 10 == 1 && count % 100 != 11;
    return std::to_string(count) + (one ? " уже был" : " уже были") + " в папке назначения.";
}

} // namespace

RunOutcome::Reason RunOutcome::ReasonOf(int code, platform::Side side)
{
    // On the source side, every errno except ENODEV and EBUSY is SourceUnreadable. Other can
    // therefore arise only on the destination side.
    if (side == platform::Side::Source) {
        if (code == ENODEV)
            return Reason::SourceNotTheChosenFolder;
        return code == EBUSY ? Reason::SourceChanged : Reason::SourceUnreadable;
    }
    switch (code) {
    case EEXIST:
    case ENOTEMPTY:
        return Reason::NameTaken;
    case ENOSPC:
    case EDQUOT:
        return Reason::NoSpace;
    case EROFS:
    case EACCES:
    case EPERM:
        return Reason::NotWritable;
    case ENODEV:
    case ENOENT:
    case ENOTDIR:
        return Reason::NotTheChosenFolder;
    case EIO:
    case ENXIO:
    case ENOMEDIUM:
    case ENOTCONN:
    case ESTALE:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
    case ESHUTDOWN:
        return Reason::DiskGone;
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
        return Reason::NameNotAllowed;
    case EBADMSG:
        return Reason::StoredWrongly;
    default:
        return Reason::Other;
    }
}

RunOutcome::Reason RunOutcome::ReasonOf(const Failure& failure)
{
    // A slash is checked on the destination side only. Without this check its EINVAL would read as
    // NameNotAllowed.
    if (failure.slashInName && failure.side == platform::Side::Destination)
        return Reason::NameHoldsSlash;
    return ReasonOf(failure.code, failure.side);
}

// A disk that did not take what was written heads the notification whatever
// else happened: the copies counted may not be on it.
std::string RunOutcome::Summary() const
{
    static constexpr const char* refused = "Диск не принял данные";
    // mediumRefused comes before stopped and before failures: copies counted as done may not be on
    // the medium.
    if (mediumRefused)
        return refused;
    if (stopped)
        return "Копирование остановлено: " + copiedOf(*this);
    if (!failures.empty())
        return "Скопировано " + std::to_string(inPlaceOf(*this)) + " из " + std::to_string(listed);
    // This is reached only when the run was not stopped, has no failures and was not refused.
    // Complete is then false only for a removable disk not yet written out, which gets the same
    // title as a refused medium.
    if (!Complete())
        return refused;
    return "Копирование завершено";
}

std::string RunOutcome::Body() const
{
    std::string body;
    // Joins lines with a newline between them, with none before the first.
    const auto addLine = [&body](const std::string& line) {
        if (!body.empty())
            body += '\n';
        body += line;
    };
    // A disk that stored a copy wrongly, or went away during the run, is
    // never said to be ready to be pulled out.
    const auto addRemovable = [&] {
        // The order decides which single line is shown. A disk that stored data wrongly is warned
        // of even when it also went away. A disk gone adds nothing. A disk not written out is told
        // not to be pulled out. Otherwise the disk may be pulled out, with the proof sentence in
        // front when copies were proven.
        if (!removable)
            return;
        if (anyOf(failures, Reason::StoredWrongly))
            addLine(diskOf(*removable) + " хранит данные неверно: не полагайтесь на него.");
        else if (anyOf(failures, Reason::DiskGone))
            return;
        else if (!writtenOut)
            addLine(diskOf(*removable) + " принял не всё записанное: не извлекайте его, пока не проверите копии.");
        else if (proven && inPlaceOf(*this) > 0)
            addLine(provenOf(inPlaceOf(*this)) + " " + diskOf(*removable) + " можно извлечь.");
        else
            addLine(diskOf(*removable) + " можно извлечь.");
    };
    const auto addRecord = [&] {
        if (recordFailed)
            addLine("Не удалось вести запись о копировании: если копирование прервётся, на диске может "
                    "остаться недоделанная копия.");
    };
    const auto addAlreadyThere = [&] {
        if (alreadyThere > 0)
            addLine(alreadyThereOf(alreadyThere));
    };
    // A complete run has no failures, so it gets the count line and no reason lines.
    if (Complete()) {
        addLine("Скопировано " + std::to_string(inPlaceOf(*this)) + " из " + std::to_string(listed) + ".");
        addAlreadyThere();
        addRemovable();
        addRecord();
        return body;
    }
    for (const Group& group : groupsOf(failures)) {
        // For Other the line starts with strerror of the group's errno; otherwise it starts with
        // the reason's fixed words.
        std::string line = group.reason == Reason::Other ? std::string(std::strerror(group.code))
                                                         : std::string(wordsFor(group.reason));
        line += " — " + std::to_string(group.count) + ": ";
        for (std::size_t i = 0; i < group.names.size(); ++i) {
            if (i > 0)
                line += ", ";
            line += group.names[i];
        }
        // This turns, for example, "— 5: a, b, c" into "— 5: a, b, c и ещё 2."
        if (group.count > group.names.size())
            line += " и ещё " + std::to_string(group.count - group.names.size());
        line += '.';
        addLine(line);
    }
    addAlreadyThere();
    if (stopped) {
        // Listed files neither in place nor failed were never reached. With 10 listed, 4 copied, 1
        // already there and 2 failed, the line says 3.
        const std::size_t reached = inPlaceOf(*this) + failures.size();
        // The comparison keeps the unsigned subtraction from wrapping.
        if (listed > reached)
            addLine("Не скопированы после остановки: " + std::to_string(listed - reached) + ".");
    }
    if (abandoned)
        addLine("Диск назначения не отвечает: начатая копия будет удалена, когда он ответит.");
    if (freeStart)
        addLine("С начальным номером " + std::to_string(*freeStart) + " весь список скопируется без занятых имён.");
    addRemovable();
    addRecord();
    return body;
}

std::string RunOutcome::ReportLine() const
{
    // A complete run with nothing already there needs no closing line.
    if (Complete() && alreadyThere == 0)
        return {};
    // Unlike Summary, this counts only copies this run made; files already there are given their
    // own clause.
    std::string line = "copied " + std::to_string(copied) + " of " + std::to_string(listed) + " files, ";
    if (alreadyThere > 0)
        line += std::to_string(alreadyThere) + " already in the destination folder, ";
    line += std::to_string(failures.size()) + " failed";
    if (stopped)
        line += "; the run was stopped";
    if (mediumRefused)
        line += "; the disk did not take everything written";
    return line;
}
