#pragma once

#include "framework/TCustomListBox.h"
#include "panels/LiveDriveTable.h"
#include "platform/FolderPath.h"

#include <string>
#include <vector>

// The names of the regular files in one folder that match the mask, in the
// file lists' natural order. The list is read again only when its folder or
// mask changes, or when it is told to (Update); its folder list tells it when
// the disk under the folder changed. The folder is read, the names matched
// and sorted on a worker thread (see DeadlineCall); a folder whose disk does
// not answer in time lists nothing.
class TFileListBox : public TCustomListBox {
    Q_OBJECT
    Q_PROPERTY(std::string Mask READ Mask WRITE SetMask)

public:
    // Starts at the process current folder with the mask "*.*"; that folder
    // is read once the list is first shown, unless the list was sent
    // elsewhere before. The drive table tells which mount a reading waits
    // on; the machine's own by default. It must outlive the list.
    explicit TFileListBox(QWidget* parent = nullptr, LiveDriveTable& drives = LiveDriveTable::system());

    // The current folder, with the identity of the folder its names were read
    // from, so that a copy of them can tell when the path has come to lead
    // elsewhere (another disk at the same place).
    const platform::FolderPath& Directory() const { return m_directory; }
    // Another folder becomes current and the list is read; the same one changes nothing.
    void SetDirectory(const platform::FolderPath& folder);

    // One or more patterns separated by ";". A name that two patterns match is listed twice.
    const std::string& Mask() const { return m_mask; }
    void SetMask(const std::string& mask);

    // The listed names, bare and exactly as the folder holds them, in list order.
    const std::vector<std::string>& Items() const { return m_items; }

    // Reads the folder again, for instance after files were copied into it.
    void Update();

    // Does what SetDirectory(folder) does, or Update() where the path stayed
    // but leads to another folder now (changed), with the names a folder list
    // has just read there under mask, so that the folder is read once for
    // both lists; folder carries the identity of the folder they were read
    // from. Names read under another mask than the list's are read anew.
    void ShowRead(const platform::FolderPath& folder, bool changed, const std::string& mask,
                  std::vector<std::string> names);

protected:
    int RowCount() const override;
    QString RowText(int index) const override;
    void showEvent(QShowEvent* event) override;

private:
    void readFileNames();
    void showItems(std::vector<std::string> items);

    LiveDriveTable* m_drives;
    platform::FolderPath m_directory;
    std::string m_mask = "*.*";
    std::vector<std::string> m_items;
    // Whether the items are those of the current folder, read at least once.
    bool m_read = false;
};
