#pragma once

#include "framework/TCustomComboBox.h"

#include <QPointer>

#include <string>
#include <vector>

class TFileListBox;

// The file-type filter: shows the descriptions of its Filter text and, when
// the user chooses one, gives the mask beside it to the linked file list.
class TFilterComboBox : public TCustomComboBox {
    Q_OBJECT
    Q_PROPERTY(std::string Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(TFileListBox* FileList READ FileList WRITE SetFileList)
    Q_MOC_INCLUDE("panels/TFileListBox.h")

public:
    explicit TFilterComboBox(QWidget* parent = nullptr);

    // Descriptions and masks separated by "|": "All files (*.*)|*.*|Jpg|*.Jpg".
    // A final description without a mask is dropped. Setting it selects the
    // first entry and leaves the file list alone.
    const std::string& Filter() const { return m_filter; }
    void SetFilter(const std::string& filter);

    // The selected entry's mask; with none selected, the last entry's.
    std::string Mask() const;

    TFileListBox* FileList() const;
    void SetFileList(TFileListBox* fileList);

protected:
    void Change() override;

private:
    void buildItems();

    std::string m_filter = "All files (*.*)|*.*";
    std::vector<std::string> m_masks;
    QPointer<TFileListBox> m_fileList;
};
