#include "platform/WriteBehind.h"

#include "platform/CopyObserver.h"

#include <algorithm>

#include <fcntl.h>

namespace platform {

WriteBehind::WriteBehind(std::uint64_t bound)
    : m_bound(std::max(bound, PieceBytes))
{
}

WriteBehind::~WriteBehind() = default;

// The descriptor is duplicated, so that the copier may close its own as soon
// as the file is complete while its data is still on the way.
SysError WriteBehind::startFile(int fd)
{
    abandonFile();
    const int kept = retryOnEintr([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
    if (kept < 0)
        return SysError::last();
    m_file = std::make_shared<UniqueFd>(kept);
    m_open = Piece{m_file, 0, 0};
    return {};
}

SysError WriteBehind::wrote(off_t offset, std::uint64_t length)
{
    if (!m_file || length == 0)
        return m_error;
    if (m_open.length > 0 && m_open.offset + static_cast<off_t>(m_open.length) != offset) {
        if (const SysError error = send(); error.failed())
            return error;
    }
    if (m_open.length == 0)
        m_open.offset = offset;
    m_open.length += length;
    if (m_open.length >= PieceBytes)
        return send();
    return m_error;
}

void WriteBehind::settled(std::uint64_t bytes)
{
    tell(bytes);
}

SysError WriteBehind::endFile()
{
    const SysError error = send();
    m_file.reset();
    m_open = Piece{};
    return error;
}

void WriteBehind::abandonFile()
{
    if (!m_file)
        return;
    std::uint64_t dropped = m_open.length;
    const auto ofFile = [this](const Piece& piece) { return piece.file == m_file; };
    for (const Piece& piece : m_sent) {
        if (ofFile(piece))
            dropped += piece.length;
    }
    const auto end = std::remove_if(m_sent.begin(), m_sent.end(), ofFile);
    m_sent.erase(end, m_sent.end());
    m_underWay -= dropped - m_open.length;
    m_file.reset();
    m_open = Piece{};
    tell(dropped);
}

SysError WriteBehind::drain()
{
    while (!m_sent.empty()) {
        if (const SysError error = waitOldest(); error.failed() && m_error.ok())
            m_error = error;
    }
    return m_error;
}

// Starts the write-out of the open piece, then waits for the oldest pieces
// while too much is under way or too many files are held open.
SysError WriteBehind::send()
{
    if (m_open.length > 0) {
        const Piece piece = m_open;
        m_open = Piece{m_file, piece.offset + static_cast<off_t>(piece.length), 0};
        if (retryOnEintr([&] {
                return ::sync_file_range(piece.file->get(), piece.offset, static_cast<off_t>(piece.length),
                                         SYNC_FILE_RANGE_WRITE);
            }) != 0
            && m_error.ok())
            m_error = SysError::last();
        m_sent.push_back(piece);
        m_underWay += piece.length;
    }
    while (!m_sent.empty() && (m_underWay > m_bound || filesUnderWay() > MostFiles)) {
        if (const SysError error = waitOldest(); error.failed() && m_error.ok())
            m_error = error;
    }
    return m_error;
}

// Waiting also starts the write-out of whatever in the range was dirtied
// again since it was sent.
SysError WriteBehind::waitOldest()
{
    const Piece piece = std::move(m_sent.front());
    m_sent.pop_front();
    m_underWay -= piece.length;
    const int result = retryOnEintr([&] {
        return ::sync_file_range(piece.file->get(), piece.offset, static_cast<off_t>(piece.length),
                                 SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    });
    const SysError error = result == 0 ? SysError() : SysError::last();
    tell(piece.length);
    return error;
}

void WriteBehind::tell(std::uint64_t bytes)
{
    if (m_observer != nullptr && bytes > 0)
        m_observer->OnMedium(bytes);
}

// Pieces of one file follow each other, so a change of file along the queue
// is a file more.
std::size_t WriteBehind::filesUnderWay() const
{
    std::size_t files = 0;
    const UniqueFd* last = nullptr;
    for (const Piece& piece : m_sent) {
        if (piece.file.get() != last)
            ++files;
        last = piece.file.get();
    }
    return files;
}

} // namespace platform
