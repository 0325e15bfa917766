#pragma once

#include "framework/TCustomListBox.h"
#include "platform/DriveTable.h"
#include "platform/FolderPath.h"

#include <QPixmap>
#include <QPointer>

#include <string>
#include <string_view>
#include <vector>

class TDriveComboBox;
class TFileListBox;

// The folder list: the path from the drive's root down to the current folder,
// then the current folder's subfolders. Double-click or Enter enters the
// selected row; clicks and arrow keys only select.
class TDirectoryListBox : public TCustomListBox {
    Q_OBJECT
    Q_PROPERTY(TFileListBox* FileList READ FileList WRITE SetFileList)
    Q_MOC_INCLUDE("panels/TFileListBox.h")

public:
    // Which picture a row carries: a folder on the way down, the current
    // folder, or one of its subfolders.
    enum class TRowKind { Open, Current, Closed };

    // Starts at the process current folder. The drive table gives the
    // letters the rows show; the machine's own by default.
    explicit TDirectoryListBox(QWidget* parent = nullptr,
                               const platform::DriveTable& drives = platform::DriveTable::system());

    const platform::FolderPath& Directory() const { return m_directory; }
    // Enters a folder: the process moves there, the folder it then reports
    // becomes current, and the file list follows. A folder that cannot be
    // entered leaves the list where it was.
    void SetDirectory(const platform::FolderPath& folder);
    // The same for a folder given in the Windows form ("C:\", "d:", "C:\home").
    void SetDirectory(std::string_view windowsPath);

    // The letter of the current folder's drive.
    char Drive() const;
    // Moves to a drive's root. When the drive cannot be entered, the list
    // takes whatever folder the process is in.
    void SetDrive(char letter);

    TFileListBox* FileList() const;
    void SetFileList(TFileListBox* fileList);

    const platform::DriveTable& Drives() const { return m_drives; }

    // The rows: their text, picture, depth and the folder each leads to.
    std::string ItemText(int index) const;
    TRowKind ItemKind(int index) const;
    int ItemLevel(int index) const;
    platform::FolderPath GetItemPath(int index) const;
    // Enters the selected row's folder.
    void OpenCurrent();

protected:
    int RowCount() const override;
    QString RowText(int index) const override;
    void DrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const override;
    void DblClick() override;
    bool KeyDown(int key) override;

private:
    friend class TDriveComboBox;

    struct Row {
        std::string text;
        platform::FolderPath path;
        TRowKind kind;
        int level;
    };

    void moveTo(const platform::FolderPath& folder);
    void buildRows();
    const QPixmap& picture(TRowKind kind) const;

    platform::DriveTable m_drives;
    platform::FolderPath m_directory;
    std::vector<Row> m_rows;
    QPointer<TFileListBox> m_fileList;
    QPointer<TDriveComboBox> m_driveCombo;
    QPixmap m_openPicture;
    QPixmap m_currentPicture;
    QPixmap m_closedPicture;
};
