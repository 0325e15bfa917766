#include "panels/TDirectoryListBox.h"

#include "framework/Glyph.h"
#include "panels/DeadlineCall.h"
#include "panels/TFileListBox.h"
#include "platform/CurrentFolder.h"
#include "platform/FolderIdentity.h"
#include "platform/FolderResolver.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

using platform::CurrentFolder;
using platform::FolderIdentity;
using platform::FolderPath;
using platform::FolderResolver;

namespace {

// Rows step right by half a picture per level.
constexpr int indentStep = 8;
constexpr int pictureWidth = 16;

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent, LiveDriveTable& drives)
    : TCustomListBox(parent)
    , m_drives(&drives)
    , m_openPicture(Glyph::fromResource(QStringLiteral(":/panels/OPENFOLDER.bmp")))
    , m_currentPicture(Glyph::fromResource(QStringLiteral(":/panels/CURRENTFOLDER.bmp")))
    , m_closedPicture(Glyph::fromResource(QStringLiteral(":/panels/CLOSEDFOLDER.bmp")))
{
    SetItemHeight(16);
    FolderListing::Prepare();
    if (CurrentFolder::read(m_directory).failed())
        m_directory = FolderPath();
    const platform::Drive& drive = Drives().driveOf(m_directory);
    m_driveLetter = drive.letter;
    m_driveMountPoint = drive.mountPoint;
    noteMount();
    connect(m_drives, &LiveDriveTable::Changed, this, &TDirectoryListBox::drivesChanged);
    connect(m_drives, &LiveDriveTable::Remounted, this, &TDirectoryListBox::drivesChanged);
}

void TDirectoryListBox::SetDirectory(const FolderPath& folder)
{
    if (folder.empty())
        return;
    if (folder == m_directory && !m_started) {
        start();
        return;
    }
    if (folder == m_directory && !leadsElsewhere())
        return;
    std::optional<Entering> entering = enter(folder.native());
    if (!entering) {
        rereadRows();
        return;
    }
    moveTo(std::move(*entering));
}

void TDirectoryListBox::SetDirectory(const platform::WindowsPath& windowsPath)
{
    if (const auto folder = Drives().nativePath(windowsPath.text()))
        SetDirectory(*folder);
}

char TDirectoryListBox::Drive() const
{
    const platform::Drive* drive = Drives().find(m_driveLetter);
    return drive != nullptr && drive->mountPoint == m_driveMountPoint ? m_driveLetter : '\0';
}

void TDirectoryListBox::SetDrive(char letter)
{
    const platform::Drive* drive = Drives().find(letter);
    if (drive == nullptr)
        return;
    if (drive->letter == Drive()) {
        if (!m_started)
            start();
        return;
    }
    if (std::optional<Entering> entering = enter(drive->mountPoint))
        moveTo(std::move(*entering));
}

TFileListBox* TDirectoryListBox::FileList() const
{
    return m_fileList;
}

void TDirectoryListBox::SetFileList(TFileListBox* fileList)
{
    if (m_fileList == fileList)
        return;
    m_fileList = fileList;
    // Before the list has read its folder, a file list there already waits
    // to be given its names by the first reading.
    if (m_fileList && (m_started || !(m_fileList->Directory() == m_directory)))
        m_fileList->SetDirectory(m_directory);
}

std::string TDirectoryListBox::ItemText(int index) const
{
    return m_rows.at(static_cast<size_t>(index)).text;
}

TDirectoryListBox::TRowKind TDirectoryListBox::ItemKind(int index) const
{
    return m_rows.at(static_cast<size_t>(index)).kind;
}

int TDirectoryListBox::ItemLevel(int index) const
{
    return m_rows.at(static_cast<size_t>(index)).level;
}

FolderPath TDirectoryListBox::GetItemPath(int index) const
{
    return m_rows.at(static_cast<size_t>(index)).path;
}

void TDirectoryListBox::OpenCurrent()
{
    const int index = ItemIndex();
    if (index >= 0)
        SetDirectory(GetItemPath(index));
}

int TDirectoryListBox::RowCount() const
{
    return static_cast<int>(m_rows.size());
}

QString TDirectoryListBox::RowText(int index) const
{
    return QString::fromStdString(m_rows[static_cast<size_t>(index)].text);
}

void TDirectoryListBox::DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const
{
    const Row& row = m_rows[static_cast<size_t>(index)];
    const QPixmap& glyph = picture(row.kind);
    const int left = rect.left() + 2 + row.level * indentStep;
    painter.drawPixmap(left, rect.top() + (rect.height() - glyph.height()) / 2, glyph);
    const QRect textRect(left + pictureWidth + 2, rect.top(), rect.right() - left - pictureWidth - 1, rect.height());
    const int textWidth = painter.fontMetrics().horizontalAdvance(RowText(index)) + 4;
    drawItemBackground(painter, QRect(textRect.left() - 2, rect.top(), textWidth, rect.height()), selected);
    drawItemText(painter, textRect, RowText(index), selected);
}

void TDirectoryListBox::DblClick()
{
    OpenCurrent();
}

bool TDirectoryListBox::KeyDown(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    OpenCurrent();
    return true;
}

// A list that nobody sent anywhere reads its start folder once it shows, from
// the event loop rather than in the middle of being shown.
void TDirectoryListBox::showEvent(QShowEvent* event)
{
    TCustomListBox::showEvent(event);
    if (!m_started)
        QTimer::singleShot(0, this, [this] {
            if (!m_started)
                start();
        });
}

// Finds the folder nativePath leads to, as the system names it, and reads
// what it holds: its subfolders, and its files under the file list's mask,
// all in one call on a worker thread. Nothing when it cannot be entered, or
// when its disk does not answer in time, to either the look or the reading
// (the kernel may answer the look from its caches while the disk is stuck),
// which counts as a drive that is not ready. A folder that can be entered but
// not read is entered with nothing in it. The process current folder never
// moves: a current folder on a stick would make every unmount of it fail as
// busy.
std::optional<TDirectoryListBox::Entering> TDirectoryListBox::enter(const std::string& nativePath) const
{
    std::optional<std::string> mask;
    if (m_fileList)
        mask = m_fileList->Mask();
    std::optional<std::optional<Entering>> done
        = DeadlineCall::Get(Drives(), FolderPath(nativePath), [nativePath, mask]() -> std::optional<Entering> {
              Entering entering;
              if (FolderResolver::resolve(nativePath, entering.folder).failed())
                  return std::nullopt;
              entering.listing = FolderListing::read(entering.folder, true, mask);
              // The names shown are those of the folder read, even where
              // another disk came to the path between the look and the reading.
              if (entering.listing.identity)
                  entering.folder = entering.folder.withIdentity(*entering.listing.identity);
              entering.mask = mask.value_or(std::string());
              return entering;
          });
    if (!done)
        return std::nullopt;
    return std::move(*done);
}

// Enters the folder the list started at. Where it cannot be entered, the list
// stays there all the same, without the folder's identity and with no
// subfolder rows.
void TDirectoryListBox::start()
{
    m_started = true;
    if (m_directory.empty()) {
        buildRows({});
        return;
    }
    std::optional<Entering> entering = enter(m_directory.native());
    if (!entering) {
        buildRows({});
        if (m_fileList)
            m_fileList->SetDirectory(m_directory);
        return;
    }
    moveTo(std::move(*entering));
}

// Where the current folder's path leads now: to the folder entered, to
// another one (its drive was unmounted, another medium mounted there, or the
// drive table saw its mount go away), to no folder at all, or to a disk that
// does not answer. A folder entered without an identity cannot be shown to
// be the same.
TDirectoryListBox::TLead TDirectoryListBox::lead() const
{
    const std::string path = m_directory.native();
    const std::optional<std::optional<FolderIdentity>> now
        = DeadlineCall::Get(Drives(), m_directory, [path]() -> std::optional<FolderIdentity> {
              FolderIdentity identity;
              if (FolderIdentity::read(path, identity).failed())
                  return std::nullopt;
              return identity;
          });
    if (!now)
        return TLead::NoAnswer;
    if (!*now)
        return TLead::Nowhere;
    return m_directory.identity() && *m_directory.identity() == **now ? TLead::Same : TLead::Elsewhere;
}

// The mount under the current folder as the drive table has it now.
void TDirectoryListBox::noteMount()
{
    const platform::Drive& mount = Drives().mountOf(m_directory);
    m_mountPoint = mount.mountPoint;
    m_mountId = mount.mountId;
}

// A change of the table that comes while one is followed (a folder is read
// meanwhile, and the event loop runs) waits for it, so that the list never
// moves twice at once.
void TDirectoryListBox::drivesChanged()
{
    if (m_following) {
        m_followAgain = true;
        return;
    }
    m_following = true;
    do {
        m_followAgain = false;
        followMount();
    } while (m_followAgain);
    m_following = false;
}

// When the mount under the current folder has gone away (unmounted) or
// changed (mounted anew in its place, or another mount put over it), the
// folder that was entered is no longer there, even where the new one looks
// the same, and the lists follow the disk that is in.
void TDirectoryListBox::followMount()
{
    if (m_directory.empty() || !m_started)
        return;
    const platform::Drive& mount = Drives().mountOf(m_directory);
    if (mount.mountPoint == m_mountPoint && mount.mountId == m_mountId) {
        // The table shows the same mount, which may still be another disk
        // under the id the first one freed: the folder itself tells. A
        // folder that does not answer is left as it is, since nothing says
        // that its disk changed, and so is one whose disk is already known
        // to be gone, until a disk is mounted at its place.
        const std::optional<FolderIdentity>& entered = m_directory.identity();
        const TLead now = entered && !entered->mountLeft ? lead() : TLead::Same;
        if (now == TLead::Elsewhere || now == TLead::Nowhere)
            followDisk();
        return;
    }
    // Nothing is mounted where the folder's disk was: it is gone. The mount
    // now under the folder is noted, so that the next disk put in at that
    // place is seen coming.
    if (Drives().mountOf(FolderPath(m_mountPoint)).mountPoint != m_mountPoint) {
        noteMount();
        showNotReady();
        return;
    }
    // Another mount point above the folder may only mean that the table had
    // not yet seen a mount the folder was entered on; the folder itself tells.
    switch (lead()) {
    case TLead::Same:
        noteMount();
        return;
    case TLead::NoAnswer:
        showNotReady();
        return;
    case TLead::Elsewhere:
    case TLead::Nowhere:
        followDisk();
        return;
    }
}

// Enters the current folder on the disk that is in now, or where that disk
// lacks it, the deepest folder above it that it has, its root at worst. A
// disk that lets none of them be entered, or does not answer, counts as a
// drive that is not ready.
void TDirectoryListBox::followDisk()
{
    const std::string root = Drives().mountOf(m_directory).mountPoint;
    FolderPath place = m_directory;
    for (;;) {
        if (std::optional<Entering> entering = enter(place.native())) {
            moveTo(std::move(*entering));
            return;
        }
        if (place.native().size() <= root.size() || place == place.parent())
            break;
        place = place.parent();
    }
    showNotReady();
}

// As on a drive that is not ready, the list stays on its folder, but nothing
// of the disk shows any more: no subfolder rows and no files. The identity is
// marked, so that a copy into the folder or from it refuses until a disk that
// has the folder is in again.
void TDirectoryListBox::showNotReady()
{
    if (m_directory.identity() && !m_directory.identity()->mountLeft) {
        FolderIdentity identity = *m_directory.identity();
        identity.mountLeft = true;
        m_directory = m_directory.withIdentity(identity);
    }
    buildRows({});
    if (m_fileList)
        m_fileList->ShowRead(m_directory, true, m_fileList->Mask(), {});
}

void TDirectoryListBox::moveTo(Entering entering)
{
    m_started = true;
    // The file list holds the path already, but the folder behind it changed.
    const bool otherFolderSamePath
        = entering.folder == m_directory && entering.folder.identity() != m_directory.identity();
    m_directory = std::move(entering.folder);
    const platform::Drive& drive = Drives().driveOf(m_directory);
    m_driveLetter = drive.letter;
    m_driveMountPoint = drive.mountPoint;
    noteMount();
    // The drive selector shows the new folder's drive before the rows change;
    // it asks this list to change drive, which the list is already on.
    emit Entered(Drive());
    buildRows(std::move(entering.listing.folders));
    if (m_fileList)
        m_fileList->ShowRead(m_directory, otherFolderSamePath, entering.mask, std::move(entering.listing.files));
}

// The current folder's subfolders read again; a folder whose disk does not
// answer keeps the subfolder rows it had.
void TDirectoryListBox::rereadRows()
{
    const FolderPath folder = m_directory;
    std::optional<FolderListing> listing;
    if (!folder.empty())
        listing
            = DeadlineCall::Get(Drives(), folder, [folder] { return FolderListing::read(folder, true, std::nullopt); });
    if (listing || folder.empty()) {
        buildRows(listing ? std::move(listing->folders) : std::vector<std::string>());
        return;
    }
    std::vector<std::string> names;
    const bool sameFolder = std::any_of(m_rows.begin(), m_rows.end(), [this](const Row& row) {
        return row.kind == TRowKind::Current && row.path == m_directory;
    });
    for (const Row& row : m_rows) {
        if (sameFolder && row.kind == TRowKind::Closed)
            names.push_back(row.text);
    }
    buildRows(std::move(names));
}

// Builds the rows for the current folder, with names as its subfolders in
// the order they are shown.
void TDirectoryListBox::buildRows(std::vector<std::string> names)
{
    m_rows.clear();
    if (!m_directory.empty()) {
        // The root row is the drive the folder was entered on, even once that
        // drive has gone, so the rows and the selector agree until the user moves.
        const FolderPath root(m_driveMountPoint);
        m_rows.push_back({std::string(1, m_driveLetter) + ":\\", root, TRowKind::Open, 0});

        // The path rows below the root come from the native names, so a name
        // holding a backslash stays one row.
        std::string_view rest(m_directory.native());
        rest.remove_prefix(std::min(rest.size(), root.native().size()));
        FolderPath path = root;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string_view name = rest.substr(0, slash);
            if (!name.empty()) {
                path = path.child(name);
                m_rows.push_back({std::string(name), path, TRowKind::Open, static_cast<int>(m_rows.size())});
            }
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        m_rows.back().kind = TRowKind::Current;

        const int level = static_cast<int>(m_rows.size());
        m_rows.reserve(m_rows.size() + names.size());
        for (std::string& name : names) {
            FolderPath child = m_directory.child(name);
            m_rows.push_back({std::move(name), std::move(child), TRowKind::Closed, level});
        }
    }
    const int currentRow = static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                                          [](const Row& row) { return row.kind != TRowKind::Closed; }))
        - 1;
    rowsChanged();
    SetItemIndex(currentRow);
}

const QPixmap& TDirectoryListBox::picture(TRowKind kind) const
{
    switch (kind) {
    case TRowKind::Open:
        return m_openPicture;
    case TRowKind::Current:
        return m_currentPicture;
    case TRowKind::Closed:
        return m_closedPicture;
    }
    return m_closedPicture;
}
