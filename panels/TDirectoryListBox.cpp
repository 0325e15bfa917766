#include "panels/TDirectoryListBox.h"

#include "framework/Glyph.h"
#include "panels/DeadlineCall.h"
#include "panels/TDriveComboBox.h"
#include "panels/TFileListBox.h"
#include "platform/CurrentFolder.h"
#include "platform/DirectorySearch.h"
#include "platform/FolderIdentity.h"
#include "platform/FolderResolver.h"

#include <QCollator>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

using platform::CurrentFolder;
using platform::DirectorySearch;
using platform::FolderIdentity;
using platform::FolderPath;
using platform::FolderResolver;

namespace {

// Rows step right by half a picture per level.
constexpr int indentStep = 8;
constexpr int pictureWidth = 16;

// Subfolders in the user's language, letter case ignored, numbers by value;
// names the collator holds equal keep one fixed order by their bytes. Qt
// compares plain code points under the C locale and ignores numeric mode
// there, so that locale borrows the Unicode root order that English uses.
void sortFolderNames(std::vector<std::string>& names)
{
    const QLocale user;
    QCollator collator(user.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : user);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::vector<QString> texts;
    texts.reserve(names.size());
    for (const std::string& name : names)
        texts.push_back(QString::fromStdString(name));
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int byCollator = collator.compare(texts[a], texts[b]);
        return byCollator != 0 ? byCollator < 0 : names[a] < names[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (size_t index : order)
        sorted.push_back(std::move(names[index]));
    names = std::move(sorted);
}

// The folder the program was started in, its identity read on a worker
// thread like every other look at a disk; without one when the disk does not
// answer in time.
FolderPath startFolder()
{
    FolderPath current;
    if (CurrentFolder::read(current).failed())
        return FolderPath();
    auto identity = std::make_shared<std::optional<FolderIdentity>>();
    const std::string path = current.native();
    const bool answered = DeadlineCall::Run(current, [identity, path] {
        FolderIdentity read;
        if (FolderIdentity::read(path, read).ok())
            *identity = read;
    });
    // Unanswered, the worker may still write into it.
    if (!answered)
        return current;
    const std::optional<FolderIdentity> read = *identity;
    return read ? current.withIdentity(*read) : current;
}

// The subfolders of folder, read on a worker thread; false when the disk did
// not answer in time.
bool readFolderNames(const FolderPath& folder, std::vector<std::string>& names)
{
    auto read = std::make_shared<std::vector<std::string>>();
    if (!DeadlineCall::Run(folder, [read, folder] {
            if (DirectorySearch::folders(folder, *read).failed())
                read->clear();
        }))
        return false;
    names = std::move(*read);
    return true;
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent, LiveDriveTable& drives)
    : TCustomListBox(parent)
    , m_drives(&drives)
    , m_openPicture(Glyph::fromResource(QStringLiteral(":/panels/OPENFOLDER.bmp")))
    , m_currentPicture(Glyph::fromResource(QStringLiteral(":/panels/CURRENTFOLDER.bmp")))
    , m_closedPicture(Glyph::fromResource(QStringLiteral(":/panels/CLOSEDFOLDER.bmp")))
{
    SetItemHeight(16);
    m_directory = startFolder();
    const platform::Drive& drive = Drives().driveOf(m_directory);
    m_driveLetter = drive.letter;
    m_driveMountPoint = drive.mountPoint;
    noteMount();
    buildRows();
    connect(m_drives, &LiveDriveTable::Changed, this, &TDirectoryListBox::drivesChanged);
}

void TDirectoryListBox::SetDirectory(const FolderPath& folder)
{
    if (folder.empty() || (folder == m_directory && !leadsElsewhere()))
        return;
    FolderPath entered;
    if (!enter(folder.native(), entered)) {
        buildRows();
        return;
    }
    moveTo(entered);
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
    if (drive == nullptr || drive->letter == Drive())
        return;
    FolderPath entered;
    if (enter(drive->mountPoint, entered))
        moveTo(entered);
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
    if (m_fileList)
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

// Reports the folder nativePath leads to, as the system names it; false when
// it cannot be entered, or when its disk does not answer in time, which counts
// as a drive that is not ready. The process current folder never moves: a
// current folder on a stick would make every unmount of it fail as busy.
bool TDirectoryListBox::enter(const std::string& nativePath, FolderPath& entered) const
{
    struct Move {
        bool moved = false;
        FolderPath entered;
    };
    auto move = std::make_shared<Move>();
    const bool answered = DeadlineCall::Run(FolderPath(nativePath), [move, nativePath] {
        move->moved = FolderResolver::resolve(nativePath, move->entered).ok();
    });
    if (!answered || !move->moved)
        return false;
    entered = std::move(move->entered);
    return true;
}

// Whether the current folder's path now leads to another folder than the one
// entered: its drive was unmounted, another medium mounted there, or the
// drive table saw its mount go away. A path that leads nowhere any more, or
// whose disk does not answer, has nothing to enter.
bool TDirectoryListBox::leadsElsewhere() const
{
    auto now = std::make_shared<std::optional<FolderIdentity>>();
    const std::string path = m_directory.native();
    const bool answered = DeadlineCall::Run(m_directory, [now, path] {
        FolderIdentity identity;
        if (FolderIdentity::read(path, identity).ok())
            *now = identity;
    });
    if (!answered)
        return false;
    const std::optional<FolderIdentity> read = *now;
    return read && (!m_directory.identity() || *m_directory.identity() != *read);
}

// The mount under the current folder as the drive table has it now.
void TDirectoryListBox::noteMount()
{
    const platform::Drive& mount = Drives().mountOf(m_directory);
    m_mountPoint = mount.mountPoint;
    m_mountId = mount.mountId;
}

// When the mount under the current folder has gone away (unmounted, or
// mounted anew in its place), the folder that was entered is no longer there,
// even where the new one looks the same: its identity is marked so, which
// makes a copy into it refuse to write until the folder is entered again. The
// rows and the file list stay as they are until the user moves or a run ends.
void TDirectoryListBox::drivesChanged()
{
    if (m_directory.empty() || !m_directory.identity() || m_directory.identity()->mountLeft)
        return;
    const platform::Drive& mount = Drives().mountOf(m_directory);
    if (mount.mountPoint == m_mountPoint && mount.mountId == m_mountId)
        return;
    // Another mount point above the folder may only mean that the table had
    // not yet seen a mount the folder was entered on; the folder itself tells.
    if (mount.mountPoint != m_mountPoint && !leadsElsewhere()) {
        noteMount();
        return;
    }
    FolderIdentity identity = *m_directory.identity();
    identity.mountLeft = true;
    m_directory = m_directory.withIdentity(identity);
}

void TDirectoryListBox::moveTo(const FolderPath& folder)
{
    // The file list holds the path already, but the folder behind it changed.
    const bool otherFolderSamePath = folder == m_directory && folder.identity() != m_directory.identity();
    m_directory = folder;
    const platform::Drive& drive = Drives().driveOf(m_directory);
    m_driveLetter = drive.letter;
    m_driveMountPoint = drive.mountPoint;
    noteMount();
    // The drive selector shows the new folder's drive before the rows change;
    // it asks this list to change drive, which the list is already on.
    if (m_driveCombo)
        m_driveCombo->SetDrive(Drive());
    buildRows();
    if (!m_fileList)
        return;
    if (otherFolderSamePath && m_fileList->Directory() == m_directory)
        m_fileList->Update();
    else
        m_fileList->SetDirectory(m_directory);
}

void TDirectoryListBox::buildRows()
{
    // A folder whose disk does not answer keeps the subfolder rows it had.
    std::vector<std::string> names;
    if (!m_directory.empty() && !readFolderNames(m_directory, names)) {
        names.clear();
        const bool sameFolder = std::any_of(m_rows.begin(), m_rows.end(), [this](const Row& row) {
            return row.kind == TRowKind::Current && row.path == m_directory;
        });
        for (const Row& row : m_rows) {
            if (sameFolder && row.kind == TRowKind::Closed)
                names.push_back(row.text);
        }
    }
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

        sortFolderNames(names);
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
