/*
 * RunUndo keeps each copy as a 32-byte Made record and, on a removable disk only, the hash it was
 * proven by, in a parallel list. Undo takes both lists out and opens the destination against the
 * stored folder identity. It rebuilds each copy's name by replaying MakeCopyName from the start
 * number, then compares the file's current stamp and, where proven, its bytes with the record.
 * UndoRule's verdict decides whether the copy is removed or counted as kept for a reason. Outcome
 * turns those counts into the Russian notification and the English line.
 */
#include "copy/RunUndo.h"

#include "copy/MakeCopyName.h"
#include "platform/HeldFolder.h"
#include "platform/ReadBack.h"

#include <utility>

namespace {

bool singular(std::size_t count)
{
    // Singular ending: 1, 21 and 101, but not 11 or 111.
    return count % 10 == 1 && count % 100 != 11;
}

bool paucal(std::size_t count)
{
    // Paucal ending: 2 to 4, and 22 to 24 or 102 to 104, but not 12 to 14.
    return count % 10 >= 2 && count % 10 <= 4 && (count % 100 < 12 || count % 100 > 14);
}

// "1 копия", "3 копии", "5 копий".
std::string copiesOf(std::size_t count)
{
    const char* noun = singular(count) ? "копия" : paucal(count) ? "копии" : "копий";
    return std::to_string(count) + ' ' + noun;
}

// One reason a copy was kept: how many copies it covers, with its phrase for one copy and for
// several.
struct KeptReason {
    std::size_t count;
    const char* one;
    const char* many;
};

} // namespace

RunUndo::RunUndo(platform::FolderPath destination, std::int32_t start, std::string collection, std::string extension,
                 bool removable)
    : m_destination(std::move(destination))
    , m_start(start)
    , m_collection(std::move(collection))
    , m_extension(std::move(extension))
    , m_removable(removable)
{
}

void RunUndo::Add(std::size_t index, const platform::FileStamp& made,
                  const std::optional<platform::ContentHash::Value>& proven)
{
    // The first copy fixes the device and mount. A first copy that is not a regular file sets them
    // but is not kept, so the next Add sets them afresh.
    if (m_copies.empty()) {
        m_device = made.device;
        m_mountId = made.mountId;
    } else if (made.device != m_device || made.mountId != m_mountId) {
        return;
    }
    if (!made.regular)
        return;
    // The index is narrowed to 32 bits to fit Made's fixed 32-byte layout.
    m_copies.push_back(
        {static_cast<std::uint32_t>(index), made.modifiedNanoseconds, made.inode, made.size, made.modifiedSeconds});
    // m_proven is filled only on a removable disk, one entry beside each kept copy, so entry i
    // belongs to copy i. On a fixed disk it stays empty.
    if (m_removable)
        m_proven.push_back(proven);
}

platform::FileStamp RunUndo::stampOf(const Made& made) const
{
    // regular is always true because Add keeps regular files only. The device and mount come from
    // the fields shared by every kept copy.
    return {.device = m_device,
            .inode = made.inode,
            .mountId = m_mountId,
            .regular = true,
            .size = made.size,
            .modifiedSeconds = made.modifiedSeconds,
            .modifiedNanoseconds = made.modifiedNanoseconds};
}

// On a removable disk the copy's bytes are read back from the medium and
// hashed again: a copy rewritten since with its size and times kept is not
// the one the run proved.
UndoRule::Content RunUndo::contentOf(const platform::HeldFolder& folder, const char* name, const Made& made,
                                     const std::optional<platform::ContentHash::Value>& proven) const
{
    // With no proof there is nothing to read, and the file is not opened.
    if (!proven)
        return UndoRule::Content::NotProven;
    platform::UniqueFd file;
    if (folder.openFile(name, file).failed())
        return UndoRule::Content::Unreadable;
    platform::ContentHash hash;
    platform::ReadBack reader(platform::CopyContext{});
    if (reader.read(file.get(), hash).failed())
        return UndoRule::Content::Unreadable;
    // Both the byte count read and the hash must match. A file with equal hash but a different
    // length read counts as Differs.
    return hash.bytes() == made.size && hash.value() == *proven ? UndoRule::Content::Same : UndoRule::Content::Differs;
}

RunUndo::Outcome RunUndo::Undo(const std::atomic<bool>* stop)
{
    Outcome outcome;
    // The members are emptied first, so after any return there is nothing left to undo, even when
    // the folder cannot be opened.
    std::vector<Made> copies = std::exchange(m_copies, {});
    const std::vector<std::optional<platform::ContentHash::Value>> proven = std::exchange(m_proven, {});
    if (copies.empty())
        return outcome;
    platform::HeldFolder folder;
    // Opening checks the folder against the identity given to SetFolder. On failure no file is
    // looked at.
    outcome.folderError = folder.open(m_destination.native(), m_folder);
    if (outcome.folderError.failed())
        return outcome;

    // The names in the order the run gave them, each carrying the text in
    // front of its number over to the next, as the run did.
    std::string prefix;
    // The list position whose name is generated next.
    std::size_t next = 0;
    std::string name;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        // The stop is checked before each copy. The copy not yet looked at and every copy after it
        // count as stopped.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            outcome.stopped = copies.size() - i;
            break;
        }
        const Made& made = copies[i];
        // Every index up to the copy's own is named in turn, including files with no kept copy,
        // because each name carries its prefix on to the next. With kept indexes 0 and 3, the
        // names for 1 and 2 are generated and dropped.
        for (; next <= made.index; ++next) {
            // The addition is unsigned, so the number wraps like the run's: a start of 2147483647
            // at position 1 gives -2147483648.
            const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_start) + next);
            CopyName copy = MakeCopyName(m_collection, number, m_extension, prefix);
            prefix = std::move(copy.prefix);
            name = std::move(copy.name);
        }
        platform::FileStamp now;
        const platform::SysError look = folder.stamp(name.c_str(), now);
        // Bytes are read only when the stamp still matches. Otherwise Judge decides from the stamp
        // and the lookup's result alone.
        const UndoRule::Content content = look.ok() && now == stampOf(made)
            ? contentOf(folder, name.c_str(), made, i < proven.size() ? proven[i] : std::nullopt)
            : UndoRule::Content::NotProven;
        switch (UndoRule::Judge(stampOf(made), look, now, content)) {
        case UndoRule::Verdict::Remove:
            // A removal that fails leaves the copy counted as unknown.
            if (folder.remove(name.c_str()).ok())
                ++outcome.removed;
            else
                ++outcome.unknown;
            break;
        case UndoRule::Verdict::KeptChanged:
            ++outcome.changed;
            break;
        case UndoRule::Verdict::KeptReplaced:
            ++outcome.replaced;
            break;
        case UndoRule::Verdict::KeptMissing:
            ++outcome.missing;
            break;
        case UndoRule::Verdict::KeptUnknown:
            ++outcome.unknown;
            break;
        }
    }
    // Only a removable disk with at least one removal is flushed.
    if (m_removable && outcome.removed > 0)
        outcome.flushError = folder.flush();
    return outcome;
}

std::string RunUndo::Outcome::Summary() const
{
    return folderError.failed() ? "Копирование не отменено" : "Копирование отменено";
}

std::string RunUndo::Outcome::Body() const
{
    if (folderError.failed()) {
        // ENODEV means the folder's identity no longer matches. ENOENT and ENOTDIR mean the folder
        // path no longer leads to a folder. Any other error gives its system message.
        switch (folderError.code()) {
        case ENODEV:
            return "Ничего не удалено: диск назначения не тот, на который шло копирование, или его отключали с тех "
                   "пор.";
        case ENOENT:
        case ENOTDIR:
            return "Ничего не удалено: папки назначения нет — диск отключён или папка удалена.";
        default:
            return "Ничего не удалено: " + folderError.message() + '.';
        }
    }
    std::string body = "Удалено " + copiesOf(removed) + '.';
    const std::size_t kept = Kept();
    if (kept > 0) {
        const KeptReason reasons[] = {
            {changed, "изменена после копирования", "изменены после копирования"},
            {replaced, "заменена другим файлом", "заменены другими файлами"},
            {missing, "переименована, перемещена или удалена", "переименованы, перемещены или удалены"},
            {unknown, "не удалось проверить или удалить", "не удалось проверить или удалить"},
            {stopped, "отмена остановлена", "отмена остановлена"},
        };
        // Counts the reasons with any copies. With one reason, the phrase agrees with the total
        // kept. With several, each reason is given in plural form with its count: changed 1 and
        // missing 2 give "3 оставлены: изменены … — 1, переименованы … — 2".
        std::size_t kinds = 0;
        for (const KeptReason& reason : reasons)
            kinds += reason.count > 0 ? 1 : 0;
        body += ' ' + std::to_string(kept) + (singular(kept) ? " оставлена: " : " оставлены: ");
        bool first = true;
        for (const KeptReason& reason : reasons) {
            if (reason.count == 0)
                continue;
            if (!first)
                body += ", ";
            first = false;
            if (kinds == 1)
                body += singular(kept) ? reason.one : reason.many;
            else
                body += std::string(reason.many) + " — " + std::to_string(reason.count);
        }
        body += '.';
    }
    // The flush warning goes on its own line after the count sentence.
    if (flushError.failed())
        body += "\nДиск принял удаление не целиком (" + flushError.message()
            + "): не извлекайте его, пока не "
              "проверите папку.";
    return body;
}

std::string RunUndo::Outcome::ReportLine() const
{
    // When the folder error is set, nothing was removed, so no counts are given.
    if (folderError.failed())
        return "undo: nothing removed, the destination folder cannot be used: " + folderError.message();
    std::string line = "undo: removed " + std::to_string(removed) + " copies, kept " + std::to_string(Kept());
    if (flushError.failed())
        line += "; cannot write the removal out to its medium: " + flushError.message();
    return line;
}
