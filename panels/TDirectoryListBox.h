#pragma once

#include "framework/TCustomListBox.h"
#include "panels/FolderListing.h"
#include "panels/LiveDriveTable.h"
#include "platform/FolderPath.h"
#include "platform/WindowsPath.h"

#include <QPixmap>
#include <QPointer>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TFileListBox;

// The folder list: the path from the drive's root down to the current folder,
// then the current folder's subfolders. Double-click or Enter enters the
// selected row; clicks and arrow keys only select. The list remembers which
// folder it entered (device, inode, mount and file system, never holding it
// open), so that a copy can tell when the path has come to lead elsewhere.
// The list and its file list follow the disk that is in: when the drive table
// sees the mount under the current folder go or change (a card pulled, another
// put in at the same place), they are read again at once, on the folder if the
// disk that is in now has it, else on the deepest folder above it that it has,
// down to its root; with the disk gone they show what a drive that is not
// ready shows. The disk is read on a worker thread, once for the list and its
// file list: a folder that does not answer in time, to the look for where it
// leads or to the reading of its names, counts as a drive that is not ready,
// and the window goes on meanwhile.
class TDirectoryListBox : public TCustomListBox {
    Q_OBJECT
    Q_PROPERTY(TFileListBox* FileList READ FileList WRITE SetFileList)
    Q_MOC_INCLUDE("panels/TFileListBox.h")

public:
    // Which picture a row carries: a folder on the way down, the current
    // folder, or one of its subfolders.
    enum class TRowKind { Open, Current, Closed };

    // Starts at the process current folder, which is read once the list is
    // first shown, unless it was sent elsewhere before. The drive table gives
    // the letters the rows show; the machine's own by default. It must
    // outlive the list.
    explicit TDirectoryListBox(QWidget* parent = nullptr, LiveDriveTable& drives = LiveDriveTable::system());

    // The current folder, with the identity it had when the list entered it
    // (none where it could not be read).
    const platform::FolderPath& Directory() const { return m_directory; }
    // Enters a folder: the process moves there, the folder it then reports
    // becomes current, and the file list follows. A folder that cannot be
    // entered leaves the list where it was. The current folder's path changes
    // nothing, unless it now leads to another folder than the one entered (its
    // drive was unmounted or mounted anew): then that folder is entered as any
    // other would be, and the file list reads it.
    void SetDirectory(const platform::FolderPath& folder);
    // The same for a folder given in the Windows form ("C:\", "d:", "C:\home").
    void SetDirectory(const platform::WindowsPath& windowsPath);

    // The letter of the drive the current folder was entered on; 0 once that
    // drive has gone from the table.
    char Drive() const;
    // Moves to a drive's root. A drive that cannot be entered (not ready)
    // leaves the list, its rows and its file list where they were.
    void SetDrive(char letter);

    TFileListBox* FileList() const;
    void SetFileList(TFileListBox* fileList);

    // The drive table as it stands now, the same one the rows were lettered by.
    const platform::DriveTable& Drives() const { return m_drives->Table(); }

    // The rows: their text, picture, depth and the folder each leads to.
    std::string ItemText(int index) const;
    TRowKind ItemKind(int index) const;
    int ItemLevel(int index) const;
    platform::FolderPath GetItemPath(int index) const;
    // Enters the selected row's folder.
    void OpenCurrent();

signals:
    // The list has entered another folder, on the drive with this letter (0
    // when it is on none); its rows and its file list follow right after.
    void Entered(char drive);

protected:
    int RowCount() const override;
    QString RowText(int index) const override;
    void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const override;
    void DblClick() override;
    bool KeyDown(int key) override;
    void showEvent(QShowEvent* event) override;

private:
    // Where a path led and what the folder there holds, from one call on a
    // worker thread.
    struct Entering {
        platform::FolderPath folder;
        FolderListing listing;
        // The file list's mask the files were read under, if there was one.
        std::string mask;
    };

    struct Row {
        std::string text;
        platform::FolderPath path;
        TRowKind kind;
        int level;
    };

    // Where the current folder's path leads now, against the folder entered.
    enum class TLead { Same, Elsewhere, Nowhere, NoAnswer };

    std::optional<Entering> enter(const std::string& nativePath) const;
    void start();
    TLead lead() const;
    bool leadsElsewhere() const { return lead() == TLead::Elsewhere; }
    void noteMount();
    void drivesChanged();
    void followMount();
    void followDisk();
    void showNotReady();
    void moveTo(Entering entering);
    void rereadRows();
    void buildRows(std::vector<std::string> names);
    const QPixmap& picture(TRowKind kind) const;

    LiveDriveTable* m_drives;
    platform::FolderPath m_directory;
    // The drive the current folder was entered on, as the table then had it.
    char m_driveLetter = 'C';
    std::string m_driveMountPoint = "/";
    // The mount under the current folder when it was entered, lettered or not.
    std::string m_mountPoint = "/";
    int m_mountId = 0;
    std::vector<Row> m_rows;
    // Whether the list has read a folder: the start folder waits until then.
    bool m_started = false;
    // A change of the drive table is being followed, and another came
    // meanwhile (while a folder was read): it is followed right after.
    bool m_following = false;
    bool m_followAgain = false;
    QPointer<TFileListBox> m_fileList;
    QPixmap m_openPicture;
    QPixmap m_currentPicture;
    QPixmap m_closedPicture;
};
