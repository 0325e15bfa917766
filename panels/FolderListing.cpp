#include "panels/FolderListing.h"

#include "platform/Ascii.h"
#include "platform/DirectorySearch.h"
#include "platform/NaturalOrder.h"
#include "platform/WildcardPattern.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <numeric>
#include <string_view>
#include <system_error>
#include <thread>

using platform::DirectorySearch;
using platform::FolderPath;
using platform::NaturalOrder;
using platform::WildcardPattern;

namespace {

// Qt compares plain code points under the C locale and ignores numeric mode
// there, so that locale borrows the Unicode root order that English uses.
void sortFolders(std::vector<std::string>& names)
{
    const QLocale user;
    QCollator collator(user.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : user);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::vector<QString> texts;
    texts.reserve(names.size());
    for (const std::string& name : names)
        texts.push_back(QString::fromStdString(name));
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int byCollator = collator.compare(texts[a], texts[b]);
        return byCollator != 0 ? byCollator < 0 : names[a] < names[b];
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (size_t index : order)
        sorted.push_back(std::move(names[index]));
    names = std::move(sorted);
}

// Every pattern picks from the one reading. The last pattern takes its names
// by moving them, which for the usual single pattern means no name is copied
// at all.
std::vector<std::string> matching(std::vector<std::string> names, const std::string& mask)
{
    const std::vector<std::string_view> patterns = platform::Ascii::split(mask, ';');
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
    return items;
}

} // namespace

FolderListing FolderListing::read(const FolderPath& folder, bool withFolders, const std::optional<std::string>& mask)
{
    FolderListing listing;
    std::vector<std::string> files;
    if (DirectorySearch::entries(folder, files, listing.folders, &listing.identity).failed()) {
        listing.identity.reset();
        return listing;
    }
    if (withFolders)
        sortFolders(listing.folders);
    else
        listing.folders.clear();
    if (mask)
        listing.files = matching(std::move(files), *mask);
    return listing;
}

void FolderListing::Prepare()
{
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        try {
            std::thread([] {
                std::vector<std::string> names{"b", "a"};
                sortFolders(names);
                names = matching(std::move(names), "*");
            }).detach();
        } catch (const std::system_error&) {
            // Without a thread the first reading sets them up, as before.
            return;
        }
    });
}
