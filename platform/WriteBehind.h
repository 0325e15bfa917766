#pragma once

#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <deque>
#include <memory>

#include <sys/types.h>

namespace platform {

class CopyObserver;

// Keeps the data written into files but not yet on their medium under a
// bound, for a destination that may be pulled out: each piece written is sent
// on its way to the device at once (sync_file_range), and once more than the
// bound is under way the oldest pieces are waited for. What the medium has
// taken is told to the observer, so progress moves with the device, not with
// the page cache. It never writes metadata out; a syncfs still ends the run.
class WriteBehind {
public:
    // Pieces sent to the device in one go, and the most under way at once.
    static constexpr std::uint64_t PieceBytes = std::uint64_t(2) << 20;
    static constexpr std::uint64_t DefaultBound = std::uint64_t(8) << 20;
    // Files with data under way hold a descriptor each; never more than this.
    static constexpr std::size_t MostFiles = 64;

    explicit WriteBehind(std::uint64_t bound = DefaultBound);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Told, with OnMedium, of the bytes the medium has taken; nullptr for none.
    void setObserver(CopyObserver* observer) { m_observer = observer; }

    // The data that follows goes into the file open as fd, which is kept
    // (duplicated) until its data is on the medium. Returns why it cannot be kept.
    SysError startFile(int fd);
    // length bytes at offset of the current file have been written: starts
    // their write-out and waits while more than the bound is under way.
    // Returns the first write-out error seen (EIO: the medium did not take it).
    SysError wrote(off_t offset, std::uint64_t length);
    // Bytes that reached the medium without being written here (a clone).
    void settled(std::uint64_t bytes);
    // The current file has all its data: its last piece is sent.
    SysError endFile();
    // The current file is given up (and removed): its data under way is
    // neither sent nor waited for, and counts as taken.
    void abandonFile();
    // Waits until every piece sent has reached the medium.
    SysError drain();

    // Bytes sent and not yet known to be on the medium.
    std::uint64_t underWay() const { return m_underWay + m_open.length; }

private:
    struct Piece {
        std::shared_ptr<UniqueFd> file;
        off_t offset = 0;
        std::uint64_t length = 0;
    };

    SysError send();
    SysError waitOldest();
    void tell(std::uint64_t bytes);
    std::size_t filesUnderWay() const;

    std::uint64_t m_bound;
    CopyObserver* m_observer = nullptr;
    std::shared_ptr<UniqueFd> m_file;
    // Written into the current file but not yet sent.
    Piece m_open;
    std::deque<Piece> m_sent;
    std::uint64_t m_underWay = 0;
    SysError m_error;
};

} // namespace platform
