#pragma once

#include "framework/TCustomComboBox.h"
#include "platform/DriveTable.h"

#include <QPointer>

#include <vector>

class TDirectoryListBox;

enum class TTextCase { tcLowerCase, tcUpperCase };

// The drive selector: one entry per drive, with the picture of its type.
// Choosing an entry moves the linked folder list to that drive.
class TDriveComboBox : public TCustomComboBox {
    Q_OBJECT
    Q_PROPERTY(TDirectoryListBox* DirList READ DirList WRITE SetDirList)
    Q_MOC_INCLUDE("panels/TDirectoryListBox.h")

public:
    // The entries are built here, once, from the drive table (the machine's
    // own by default), and the drive of the process current folder is selected.
    explicit TDriveComboBox(QWidget* parent = nullptr,
                            const platform::DriveTable& drives = platform::DriveTable::system());

    // The chosen drive's letter, upper case.
    char Drive() const { return m_drive; }
    // Chooses a drive (either case): the entry is shown and the folder list
    // moves there. The drive already chosen, or one not listed, changes nothing.
    void SetDrive(char letter);

    TDirectoryListBox* DirList() const;
    // Links a folder list, which from then on makes this selector show the
    // drive of every folder it enters.
    void SetDirList(TDirectoryListBox* dirList);

    TTextCase TextCase() const { return m_textCase; }
    void SetTextCase(TTextCase textCase);

protected:
    void Change() override;

private:
    int indexOf(char letter) const;
    QString entryText(const platform::Drive& drive) const;

    platform::DriveTable m_drives;
    std::vector<char> m_letters;
    char m_drive = 'C';
    TTextCase m_textCase = TTextCase::tcLowerCase;
    QPointer<TDirectoryListBox> m_dirList;
};
