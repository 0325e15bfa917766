#include "panels/TDriveComboBox.h"

#include "framework/Glyph.h"
#include "panels/TDirectoryListBox.h"
#include "platform/CurrentFolder.h"

#include <cctype>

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

char upper(char letter)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

} // namespace

TDriveComboBox::TDriveComboBox(QWidget* parent, const platform::DriveTable& drives)
    : TCustomComboBox(parent)
    , m_drives(drives)
{
    setPictureSize(QSize(16, 11));
    for (const platform::Drive& drive : m_drives.drives()) {
        m_letters.push_back(drive.letter);
        addItem(entryText(drive), Glyph::fromResource(":/panels/" + pictureName(drive.type) + ".bmp"));
    }
    platform::FolderPath start;
    if (platform::CurrentFolder::read(start).ok())
        m_drive = m_drives.driveOf(start).letter;
    SetItemIndex(indexOf(m_drive));
}

void TDriveComboBox::SetDrive(char letter)
{
    letter = upper(letter);
    const int index = indexOf(letter);
    if (letter == m_drive || index < 0)
        return;
    m_drive = letter;
    SetItemIndex(index);
    if (m_dirList)
        m_dirList->SetDrive(m_drive);
}

TDirectoryListBox* TDriveComboBox::DirList() const
{
    return m_dirList;
}

void TDriveComboBox::SetDirList(TDirectoryListBox* dirList)
{
    if (m_dirList == dirList)
        return;
    if (m_dirList && m_dirList->m_driveCombo == this)
        m_dirList->m_driveCombo = nullptr;
    m_dirList = dirList;
    if (!m_dirList)
        return;
    m_dirList->m_driveCombo = this;
    // Linked, the selector shows the list's drive without moving the list.
    const int index = indexOf(m_dirList->Drive());
    if (index >= 0) {
        m_drive = m_dirList->Drive();
        SetItemIndex(index);
    }
}

void TDriveComboBox::SetTextCase(TTextCase textCase)
{
    if (m_textCase == textCase)
        return;
    m_textCase = textCase;
    const auto& drives = m_drives.drives();
    for (size_t i = 0; i < drives.size(); ++i)
        setItemText(static_cast<int>(i), entryText(drives[i]));
}

void TDriveComboBox::Change()
{
    const int index = ItemIndex();
    if (index >= 0)
        SetDrive(m_letters[static_cast<size_t>(index)]);
}

int TDriveComboBox::indexOf(char letter) const
{
    for (size_t i = 0; i < m_letters.size(); ++i) {
        if (m_letters[i] == upper(letter))
            return static_cast<int>(i);
    }
    return -1;
}

QString TDriveComboBox::entryText(const platform::Drive& drive) const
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
    return m_textCase == TTextCase::tcLowerCase ? text.toLower() : text.toUpper();
}
