#pragma once

#include "copy/UndoRule.h"
#include "platform/ContentHash.h"
#include "platform/FileStamp.h"
#include "platform/HeldFolder.h"
#include "platform/FolderIdentity.h"
#include "platform/FolderPath.h"
#include "platform/SysError.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What undoing one numbered copy run takes: the destination folder as the run
// found it, and each copy the run made, by its place in the list and as it
// stood right after it was made. The names are worked out again from the
// run's collection name, start number and extension, so a copy costs 32
// bytes. Undo removes each copy that UndoRule lets go, by name inside the
// destination folder held open, and nothing else; then nothing is left to undo.
class RunUndo {
public:
    // Nothing to undo.
    RunUndo() = default;
    RunUndo(platform::FolderPath destination, std::int32_t start, std::string collection, std::string extension,
            bool removable);

    // The run's destination folder as the copies found it: the folder that
    // Undo must find again.
    void SetFolder(const platform::FolderIdentity& folder) { m_folder = folder; }
    // Records the copy of the index-th listed file, as made shows it, and
    // the hash it was proven by where the run proved it. A copy reached
    // through another device or mount than the folder cannot be the run's
    // own and is not recorded.
    void Add(std::size_t index, const platform::FileStamp& made,
             const std::optional<platform::ContentHash::Value>& proven = std::nullopt);

    const platform::FolderPath& Destination() const { return m_destination; }
    bool Empty() const { return m_copies.empty(); }
    std::size_t Count() const { return m_copies.size(); }

    struct Outcome {
        std::size_t removed = 0;
        // Per verdict but Remove, in the order of UndoRule::Verdict.
        std::size_t changed = 0;
        std::size_t replaced = 0;
        std::size_t missing = 0;
        std::size_t unknown = 0;
        // Not looked at, since the undo was asked to stop.
        std::size_t stopped = 0;
        // Why the folder could not be used: then nothing was removed.
        platform::SysError folderError;
        // A removable disk whose removals did not reach its medium.
        platform::SysError flushError;

        std::size_t Kept() const { return changed + replaced + missing + unknown + stopped; }
        // The notification's title and text, in Russian.
        std::string Summary() const;
        std::string Body() const;
        // The line for standard error, without "tarvek: ".
        std::string ReportLine() const;
    };

    // Removes every recorded copy that is still the one the run made, in the
    // destination held open once its identity is found the same (a disk gone,
    // remounted or swapped removes nothing); on a removable disk the removals
    // are then written out to the medium. Looks at stop between copies.
    // Afterwards there is nothing to undo, whatever came of it.
    Outcome Undo(const std::atomic<bool>* stop = nullptr);

private:
    struct Made {
        std::uint32_t index = 0;
        std::uint32_t modifiedNanoseconds = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modifiedSeconds = 0;
    };
    static_assert(sizeof(Made) == 32);

    platform::FileStamp stampOf(const Made& made) const;
    // Where the run proved its copies, the check of a copy's bytes against
    // the proof goes here; a run keeps no proof yet, so the stamp decides.
    UndoRule::Content contentOf(const platform::HeldFolder& folder, const char* name, const Made& made,
                                const std::optional<platform::ContentHash::Value>& proven) const;

    platform::FolderPath m_destination;
    platform::FolderIdentity m_folder;
    std::int32_t m_start = 0;
    std::string m_collection;
    std::string m_extension;
    bool m_removable = false;
    // Beside each recorded copy, the hash it was proven by; empty where the
    // run proved none (16 bytes more a copy, on a removable disk only).
    std::vector<std::optional<platform::ContentHash::Value>> m_proven;
    // The device and mount every recorded copy is on: the first copy's.
    std::uint64_t m_device = 0;
    std::uint64_t m_mountId = 0;
    std::vector<Made> m_copies;
};
