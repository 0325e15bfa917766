#include "panels/TDriveComboBox.h"

#include "framework/Glyph.h"
#include "panels/TDirectoryListBox.h"
#include "platform/Ascii.h"
#include "platform/CurrentFolder.h"

using platform::DriveType;

namespace {

QString pictureName(DriveType type)
{
    switch (type) {
    case DriveType::Removable:
        return QStringLiteral("FLOPPY");
    case DriveType::Fixed:
        return QStringLiteral("HARD");
    case DriveType::Network:
        return QStringLiteral("NETWORK");
    case DriveType::CdRom:
        return QStringLiteral("CDROM");
    case DriveType::RamDisk:
        return QStringLiteral("RAM");
    }
    return QStringLiteral("HARD");
}

} // namespace

TDriveComboBox::TDriveComboBox(QWidget* parent, LiveDriveTable& drives)
    : TCustomComboBox(parent)
    , m_drives(&drives)
{
    setPictureSize(QSize(16, 11));
    platform::FolderPath start;
    if (platform::CurrentFolder::read(start).ok())
        m_drive = m_drives->Table().driveOf(start).letter;
    buildEntries();
    connect(m_drives, &LiveDriveTable::Changed, this, &TDriveComboBox::buildEntries);
}

void TDriveComboBox::SetDrive(char letter)
{
    letter = platform::Ascii::upper(letter);
    const int index = indexOf(letter);
    if (letter == m_drive || index < 0)
        return;
    m_drive = letter;
    SetItemIndex(index);
    if (!m_dirList)
        return;
    m_dirList->SetDrive(m_drive);
    // A drive that is not ready leaves the list where it was; showing the
    // chosen drive regardless would make a copy run look as if it went there.
    if (m_dirList && m_dirList->Drive() != m_drive)
        showListDrive();
}

TDirectoryListBox* TDriveComboBox::DirList() const
{
    return m_dirList;
}

void TDriveComboBox::SetDirList(TDirectoryListBox* dirList)
{
    if (m_dirList == dirList)
        return;
    if (m_dirList)
        disconnect(m_dirList, &TDirectoryListBox::Entered, this, &TDriveComboBox::SetDrive);
    m_dirList = dirList;
    if (!m_dirList)
        return;
    connect(m_dirList, &TDirectoryListBox::Entered, this, &TDriveComboBox::SetDrive);
    // Linked, the selector shows the list's drive without moving the list.
    showListDrive();
}

void TDriveComboBox::Change()
{
    const int index = ItemIndex();
    if (index >= 0)
        SetDrive(m_letters[static_cast<size_t>(index)]);
}

// Building the entries never chooses a drive: the folder list stays where it
// is, even when its drive has just gone.
void TDriveComboBox::buildEntries()
{
    clearItems();
    m_letters.clear();
    for (const platform::Drive& drive : m_drives->Table().drives()) {
        m_letters.push_back(drive.letter);
        addItem(entryText(drive), Glyph::fromResource(":/panels/" + pictureName(drive.type) + ".bmp"));
    }
    if (m_dirList)
        m_drive = m_dirList->Drive();
    SetItemIndex(indexOf(m_drive));
}

// Shows the linked list's drive, or no entry while that drive is gone.
void TDriveComboBox::showListDrive()
{
    m_drive = m_dirList->Drive();
    SetItemIndex(indexOf(m_drive));
}

int TDriveComboBox::indexOf(char letter) const
{
    for (size_t i = 0; i < m_letters.size(); ++i) {
        if (m_letters[i] == platform::Ascii::upper(letter))
            return static_cast<int>(i);
    }
    return -1;
}

QString TDriveComboBox::entryText(const platform::Drive& drive)
{
    const QString letter = QString(QChar(drive.letter)) + ':';
    const QString label = '[' + QString::fromStdString(drive.volumeLabel) + ']';
    QString text;
    switch (drive.type) {
    case DriveType::Removable:
        text = letter;
        break;
    case DriveType::Fixed:
    case DriveType::CdRom:
    case DriveType::RamDisk:
        text = letter + ' ' + label;
        break;
    case DriveType::Network:
        text = letter + ' ' + (drive.remoteName.empty() ? label : QString::fromStdString(drive.remoteName));
        break;
    }
    // Letters, labels and share names all show in lower case.
    return text.toLower();
}
