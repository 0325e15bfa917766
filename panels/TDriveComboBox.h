#pragma once

#include "framework/TCustomComboBox.h"
#include "panels/LiveDriveTable.h"

#include <QPointer>

#include <vector>

class TDirectoryListBox;

// The drive selector: one entry per drive, with the picture of its type.
// Choosing an entry moves the linked folder list to that drive. The entries
// follow the drive table: they are built anew whenever a drive comes or goes,
// and the selection stays on the folder list's drive.
class TDriveComboBox : public TCustomComboBox {
    Q_OBJECT
    Q_PROPERTY(TDirectoryListBox* DirList READ DirList WRITE SetDirList)
    Q_MOC_INCLUDE("panels/TDirectoryListBox.h")

public:
    // The entries come from the drive table (the machine's own by default),
    // which must outlive the selector, and the drive of the process current
    // folder is selected.
    explicit TDriveComboBox(QWidget* parent = nullptr, LiveDriveTable& drives = LiveDriveTable::system());

    // The chosen drive's letter, upper case; 0 while the linked folder list
    // stands on a drive that has gone.
    char Drive() const { return m_drive; }
    // Chooses a drive (either case): the entry is shown and the folder list
    // moves there. The drive already chosen, or one not listed, changes nothing.
    // When the folder list cannot enter the drive, it stays where it was and
    // the selector shows that folder's drive again.
    void SetDrive(char letter);

    TDirectoryListBox* DirList() const;
    // Links a folder list, which from then on makes this selector show the
    // drive of every folder it enters.
    void SetDirList(TDirectoryListBox* dirList);

protected:
    void Change() override;

private:
    void buildEntries();
    void showListDrive();
    int indexOf(char letter) const;
    static QString entryText(const platform::Drive& drive);

    LiveDriveTable* m_drives;
    std::vector<char> m_letters;
    char m_drive = 'C';
    QPointer<TDirectoryListBox> m_dirList;
};
