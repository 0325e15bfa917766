#pragma once

#include "framework/TCustomListBox.h"
#include "platform/FolderPath.h"

#include <string>
#include <vector>

// The names of the regular files in one folder that match the mask, in the
// file lists' natural order. The list is read again only when its folder or
// mask changes, or when it is told to (Update).
class TFileListBox : public TCustomListBox {
    Q_OBJECT
    Q_PROPERTY(std::string Mask READ Mask WRITE SetMask)

public:
    // Starts at the process current folder with the mask "*.*".
    explicit TFileListBox(QWidget* parent = nullptr);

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

protected:
    int RowCount() const override;
    QString RowText(int index) const override;

private:
    void readFileNames();

    platform::FolderPath m_directory;
    std::string m_mask = "*.*";
    std::vector<std::string> m_items;
};
