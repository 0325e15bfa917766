#pragma once

#include "platform/CopyError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a numbered copy run came to, told in words: how many of the listed
// files were copied, why the others were not, grouped by reason, and whether
// the run was stopped. It does not look at any disk; the run fills it in.
class RunOutcome {
public:
    // The reasons a person can act on; every errno falls into one of them.
    enum class Reason {
        NameTaken,
        NoSpace,
        NotWritable,
        NotTheChosenFolder,
        DiskGone,
        NameNotAllowed,
        // The name held "/", which no disk takes in a name.
        NameHoldsSlash,
        SourceUnreadable,
        // The copy read back from a removable disk differed from its source.
        StoredWrongly,
        // The source changed while it was copied.
        SourceChanged,
        // The source folder's path leads elsewhere than to the folder the
        // list was read from (another card at the same mount point).
        SourceNotTheChosenFolder,
        Other,
    };

    struct Failure {
        std::string fileName;
        int code = 0;
        platform::Side side = platform::Side::Destination;
        // The copy's name held "/" (the code is then EINVAL, which a disk
        // also answers for names it refuses).
        bool slashInName = false;
    };

    // The one table from a copy's errno (and the side it failed on) to its reason.
    static Reason ReasonOf(int code, platform::Side side);
    static Reason ReasonOf(const Failure& failure);

    std::size_t listed = 0;
    // Copies this run made.
    std::size_t copied = 0;
    // Files whose copy name already held their copy, made by an earlier run
    // (same size, time and bytes): nothing was written for them, and they
    // count as copied in the texts' "N из M", so that a repeated run that
    // finds the rest there is told as whole. They are no failures.
    std::size_t alreadyThere = 0;
    bool stopped = false;
    // The stop was not waited for: the run's thread was left in a call on the
    // destination's disk, which did not answer.
    bool abandoned = false;
    double seconds = 0.0;
    // In list order; a file the run never reached after a stop is not one.
    std::vector<Failure> failures;
    // A start number from which the whole list would copy without meeting a
    // taken name, where some names were held by other files and such a
    // number was found.
    std::optional<std::int32_t> freeStart;
    // The removable disk the run copied onto, named by its label or, without
    // one, its drive letter (0 for none), and whether everything the run wrote
    // reached its medium, so that it may be pulled out now.
    struct Disk {
        std::string label;
        char letter = 0;
    };
    std::optional<Disk> removable;
    bool writtenOut = false;
    // The medium refused data the run had written: its final flush (or the
    // write-out before it) failed after copies were made, so they may not
    // all be on it.
    bool mediumRefused = false;
    // Every copy counted as copied was read back from the removable disk's
    // medium and found equal to its source.
    bool proven = false;
    // The recovery record could not be kept: a copy cut short by a kill or a
    // power cut during this run could have stayed unfinished.
    bool recordFailed = false;

    // Every listed file copied whole or already there, and, on a removable
    // disk, on its medium.
    bool Complete() const { return !stopped && failures.empty() && !mediumRefused && (!removable || writtenOut); }

    // The notification's title and text, in Russian, plain text. The text
    // names at most a few files per reason.
    std::string Summary() const;
    std::string Body() const;

    // The closing line for standard error, without "tarvek: " and the line end;
    // empty for a complete run that found none of its copies already there.
    std::string ReportLine() const;

    // How many names a reason's line shows before "and N more".
    static constexpr std::size_t NamesShown = 3;
};
