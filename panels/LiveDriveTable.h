#pragma once

#include "platform/DriveTable.h"
#include "platform/MountMonitor.h"

#include <QObject>

#include <memory>
#include <string>

class QSocketNotifier;

// The drive table that the drive selectors and folder lists share. The
// machine's own follows the mounts for the life of the process: libmount's
// monitor wakes the event loop, the table is read again with the letters kept,
// and Changed tells the controls. A fixed table, for tests, never changes.
// The mount table alone cannot tell one card from another put in its place
// at once: the kernel may give the new mount the id the old one freed, and a
// card reader the same device. So a change of the mounts that leaves the
// table as it was is told too (Remounted), for the folder lists to look.
class LiveDriveTable : public QObject {
    Q_OBJECT

public:
    // The machine's table, made on first use; it belongs to the application
    // object and watches the mounts of the namespace the process is in then.
    static LiveDriveTable& system();

    // A table that stays as given.
    explicit LiveDriveTable(platform::DriveTable table, QObject* parent = nullptr);
    // The table read from root (as platform::DriveTable::read takes it), read
    // again by Refresh. With watch, also whenever this process's mounts change.
    LiveDriveTable(std::string root, bool watch, QObject* parent = nullptr);
    ~LiveDriveTable() override;

    const platform::DriveTable& Table() const { return m_table; }

    // Reads the table again from its root; Changed follows when it differs.
    // A fixed table has no root and stays as it is.
    void Refresh();

signals:
    void Changed();
    // The mounts changed, but the table reads as it did: a disk may have
    // been taken out and another put in at the same place meanwhile.
    void Remounted();

private:
    void mountsChanged();
    bool reread();

    platform::DriveTable m_table;
    std::string m_root;
    platform::MountMonitor m_monitor;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
