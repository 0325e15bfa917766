#include "panels/TFileListBox.h"

#include "panels/DeadlineCall.h"
#include "platform/Ascii.h"
#include "platform/CurrentFolder.h"
#include "platform/DirectorySearch.h"
#include "platform/NaturalOrder.h"
#include "platform/WildcardPattern.h"

#include <iterator>
#include <memory>
#include <string_view>

using platform::CurrentFolder;
using platform::DirectorySearch;
using platform::FolderPath;
using platform::NaturalOrder;
using platform::WildcardPattern;

TFileListBox::TFileListBox(QWidget* parent)
    : TCustomListBox(parent)
{
    SetItemHeight(13);
    if (CurrentFolder::read(m_directory).failed())
        m_directory = FolderPath();
    readFileNames();
}

void TFileListBox::SetDirectory(const FolderPath& folder)
{
    if (m_directory == folder)
        return;
    m_directory = folder;
    readFileNames();
}

void TFileListBox::SetMask(const std::string& mask)
{
    if (m_mask == mask)
        return;
    m_mask = mask;
    readFileNames();
}

void TFileListBox::Update()
{
    readFileNames();
}

int TFileListBox::RowCount() const
{
    return static_cast<int>(m_items.size());
}

QString TFileListBox::RowText(int index) const
{
    return QString::fromStdString(m_items[static_cast<size_t>(index)]);
}

void TFileListBox::readFileNames()
{
    std::vector<std::string> names;
    if (!m_directory.empty()) {
        // A folder that cannot be read, or whose disk does not answer in time,
        // simply lists nothing. The names are read on a worker thread and
        // moved out, never copied.
        auto read = std::make_shared<std::vector<std::string>>();
        const FolderPath folder = m_directory;
        if (DeadlineCall::Run(folder, [read, folder] {
                if (DirectorySearch::files(folder, *read).failed())
                    read->clear();
            }))
            names = std::move(*read);
    }

    // The folder is read once and every pattern picks from that reading. The
    // last pattern takes its names by moving them, which for the usual single
    // pattern means no name is copied at all.
    const std::vector<std::string_view> patterns = platform::Ascii::split(m_mask, ';');
    std::vector<std::string> items;
    for (size_t i = 0; i + 1 < patterns.size(); ++i) {
        const WildcardPattern pattern(patterns[i]);
        for (const std::string& name : names) {
            if (pattern.matches(name))
                items.push_back(name);
        }
    }
    const WildcardPattern last(patterns.back());
    std::erase_if(names, [&last](const std::string& name) { return !last.matches(name); });
    if (items.empty()) {
        items = std::move(names);
    } else {
        items.reserve(items.size() + names.size());
        std::move(names.begin(), names.end(), std::back_inserter(items));
    }

    NaturalOrder::sort(items);
    m_items = std::move(items);
    rowsChanged();
}
