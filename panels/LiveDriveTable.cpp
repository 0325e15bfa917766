#include "panels/LiveDriveTable.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

LiveDriveTable& LiveDriveTable::system()
{
    static QPointer<LiveDriveTable> table;
    if (table.isNull())
        table = new LiveDriveTable("/", true, QCoreApplication::instance());
    return *table;
}

LiveDriveTable::LiveDriveTable(platform::DriveTable table, QObject* parent)
    : QObject(parent)
    , m_table(std::move(table))
{
}

// The monitor opens before the table is read, so that no mount can slip in
// between the reading and the watching. Where it cannot open (no /proc), the
// table is still read and then follows only a Refresh.
LiveDriveTable::LiveDriveTable(std::string root, bool watch, QObject* parent)
    : QObject(parent)
    , m_root(std::move(root))
{
    if (watch && m_monitor.open().ok()) {
        m_notifier = std::make_unique<QSocketNotifier>(m_monitor.fd(), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &LiveDriveTable::mountsChanged);
    }
    m_table = platform::DriveTable::read(m_root);
}

LiveDriveTable::~LiveDriveTable() = default;

void LiveDriveTable::Refresh()
{
    (void)reread();
}

// Whether the table read differs from the one before, which Changed then tells.
bool LiveDriveTable::reread()
{
    if (m_root.empty())
        return false;
    platform::DriveTable table = platform::DriveTable::read(m_root, m_table);
    if (table == m_table)
        return false;
    m_table = std::move(table);
    emit Changed();
    return true;
}

// Every change that waits is taken before the table is read, so one burst of
// mounts costs one reading. A monitor that fails stops being watched, rather
// than waking the event loop for ever; the table is read once more for what
// may have changed.
void LiveDriveTable::mountsChanged()
{
    bool changed = false;
    if (m_monitor.takeChanges(changed).failed()) {
        m_notifier->setEnabled(false);
        changed = true;
    }
    if (changed && !reread())
        emit Remounted();
}
