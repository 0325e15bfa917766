#include "panels/TFileListBox.h"

#include "panels/DeadlineCall.h"
#include "panels/FolderListing.h"
#include "platform/CurrentFolder.h"

#include <QTimer>

#include <system_error>
#include <thread>

using platform::CurrentFolder;
using platform::FolderPath;

namespace {

// Below this many names, freeing them takes the window's thread no time worth
// a thread of its own.
constexpr std::size_t namesFreedElsewhere = 10000;

// Frees the names a list no longer shows. A hundred thousand of them take the
// allocator several milliseconds, which are spent on a thread of their own.
void discard(std::vector<std::string> names)
{
    if (names.size() < namesFreedElsewhere)
        return;
    try {
        std::thread([doomed = std::move(names)] {}).detach();
    } catch (const std::system_error&) {
        // Without a thread they are freed here, as any others.
        return;
    }
}

} // namespace

TFileListBox::TFileListBox(QWidget* parent, LiveDriveTable& drives)
    : TCustomListBox(parent)
    , m_drives(&drives)
{
    SetItemHeight(13);
    if (CurrentFolder::read(m_directory).failed())
        m_directory = FolderPath();
}

void TFileListBox::SetDirectory(const FolderPath& folder)
{
    if (m_directory == folder && m_read)
        return;
    m_directory = folder;
    readFileNames();
}

void TFileListBox::SetMask(const std::string& mask)
{
    if (m_mask == mask)
        return;
    m_mask = mask;
    readFileNames();
}

void TFileListBox::Update()
{
    readFileNames();
}

void TFileListBox::ShowRead(const FolderPath& folder, bool changed, const std::string& mask,
                            std::vector<std::string> names)
{
    if (m_directory == folder && m_read && !changed)
        return;
    m_directory = folder;
    if (mask != m_mask) {
        readFileNames();
        return;
    }
    showItems(std::move(names));
}

int TFileListBox::RowCount() const
{
    return static_cast<int>(m_items.size());
}

QString TFileListBox::RowText(int index) const
{
    return QString::fromStdString(m_items[static_cast<size_t>(index)]);
}

// A list that nobody sent anywhere reads its start folder once it shows, from
// the event loop rather than in the middle of being shown.
void TFileListBox::showEvent(QShowEvent* event)
{
    TCustomListBox::showEvent(event);
    if (!m_read)
        QTimer::singleShot(0, this, [this] {
            if (!m_read)
                readFileNames();
        });
}

void TFileListBox::readFileNames()
{
    // A folder that cannot be read, or whose disk does not answer in time,
    // simply lists nothing, and so does one whose disk is known to be gone,
    // whatever its path shows meanwhile. The names are read, matched and
    // sorted on a worker thread and moved out, never copied.
    std::vector<std::string> items;
    const bool gone = m_directory.identity() && m_directory.identity()->mountLeft;
    if (!m_directory.empty() && !gone) {
        const FolderPath folder = m_directory;
        const std::string mask = m_mask;
        if (auto listing = DeadlineCall::Get(m_drives->Table(), folder,
                                             [folder, mask] { return FolderListing::read(folder, false, mask); })) {
            items = std::move(listing->files);
            if (listing->identity)
                m_directory = m_directory.withIdentity(*listing->identity);
        }
    }
    showItems(std::move(items));
}

void TFileListBox::showItems(std::vector<std::string> items)
{
    m_items.swap(items);
    discard(std::move(items));
    m_read = true;
    rowsChanged();
}
