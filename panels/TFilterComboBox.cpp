/*
 * Turns the Filter text into combo entries, one per description and mask pair, and gives the
 * selected entry's mask to the linked file list each time the user picks one. The entries are
 * rebuilt on construction and on each new Filter; setting the filter never touches the file list.
 */
#include "panels/TFilterComboBox.h"

#include "panels/TFileListBox.h"
#include "platform/Ascii.h"

#include <string_view>

TFilterComboBox::TFilterComboBox(QWidget* parent)
    : TCustomComboBox(parent)
{
    buildItems();
}

void TFilterComboBox::SetFilter(const std::string& filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    buildItems();
}

std::string TFilterComboBox::Mask() const
{
    if (m_masks.empty())
        return "*.*";
    const int index = ItemIndex();
    // An index of -1 with masks present falls back to the last mask, not the first.
    return index >= 0 ? m_masks[static_cast<size_t>(index)] : m_masks.back();
}

TFileListBox* TFilterComboBox::FileList() const
{
    return m_fileList;
}

void TFilterComboBox::SetFileList(TFileListBox* fileList)
{
    if (m_fileList == fileList)
        return;
    m_fileList = fileList;
}

void TFilterComboBox::Change()
{
    if (m_fileList)
        m_fileList->SetMask(Mask());
}

void TFilterComboBox::buildItems()
{
    const std::vector<std::string_view> parts = platform::Ascii::split(m_filter, '|');
    clearItems();
    m_masks.clear();
    // Pieces come in pairs: "All|*.*|Jpg" splits into three, so only i=0 passes i+1<3 and the
    // unpaired "Jpg" is dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        addItem(QString::fromUtf8(parts[i].data(), static_cast<qsizetype>(parts[i].size())));
        m_masks.emplace_back(parts[i + 1]);
    }
    SetItemIndex(m_masks.empty() ? -1 : 0);
}
