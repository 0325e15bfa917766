#pragma once

// What the panel tests share: a fake system root for drive tables, the two
// panels built as the main window builds them, and small probes into the
// controls' Qt widgets.

#include "panels/TDirectoryListBox.h"
#include "panels/TDriveComboBox.h"
#include "panels/TFileListBox.h"
#include "panels/TFilterComboBox.h"
#include "panels/LiveDriveTable.h"
#include "platform/DriveTable.h"
#include "tests/support/TestDir.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QListView>
#include <QSignalSpy>
#include <QStringList>
#include <QWidget>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A system root holding only what a drive table reads: the mount table, the
// block devices and the volume labels.
class FakeSystem {
public:
    FakeSystem() { mount("/", "ext4", "/dev/sda1"); }

    void mount(const std::string& target, const std::string& type, const std::string& source)
    {
        m_mounts.emplace_back(target,
                              std::to_string(m_nextId) + " 1 0:" + std::to_string(m_nextId) + " / " + target
                                  + " rw,relatime - " + type + " " + source + " rw\n");
        ++m_nextId;
        write();
    }
    // Takes away the topmost mount at target.
    void unmount(const std::string& target)
    {
        for (auto mount = m_mounts.rbegin(); mount != m_mounts.rend(); ++mount) {
            if (mount->first == target) {
                m_mounts.erase(std::next(mount).base());
                break;
            }
        }
        write();
    }
    void removableDisk(const std::string& name) { m_dir.makeFile("sys/block/" + name + "/removable", "1\n"); }
    void label(const std::string& encodedLabel, const std::string& device)
    {
        m_dir.makeFolder("dev/disk/by-label");
        m_dir.makeLink("dev/disk/by-label/" + encodedLabel, "../../" + device);
    }
    platform::DriveTable read() const { return platform::DriveTable::read(m_dir.path()); }
    // The root to read the table from, as it stands after the last change.
    const std::string& root() const { return m_dir.path(); }

private:
    void write() const
    {
        std::string mountinfo;
        for (const auto& mount : m_mounts)
            mountinfo += mount.second;
        m_dir.makeFile("proc/self/mountinfo", mountinfo);
        m_dir.makeFolder("sys/block");
    }

    TestDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_mounts; // target, mountinfo line
    int m_nextId = 20;
};

// The two panels as the main window lays them out and links them.
struct Panels {
    explicit Panels(LiveDriveTable& drives = LiveDriveTable::system())
    {
        window.resize(572, 458);
        FileListBox1 = new TFileListBox(&window);
        FileListBox1->SetBounds(16, 168, 169, 161);
        FileListBox1->SetFrame(TFrame::Flat1);
        FileListBox2 = new TFileListBox(&window);
        FileListBox2->SetBounds(384, 163, 169, 161);
        FileListBox2->SetFrame(TFrame::Flat2);
        DirectoryListBox1 = new TDirectoryListBox(&window, drives);
        DirectoryListBox1->SetBounds(16, 40, 169, 105);
        DirectoryListBox1->SetFrame(TFrame::Flat2);
        DirectoryListBox1->SetFileList(FileListBox1);
        DirectoryListBox2 = new TDirectoryListBox(&window, drives);
        DirectoryListBox2->SetBounds(384, 40, 169, 99);
        DirectoryListBox2->SetFileList(FileListBox2);
        DriveComboBox1 = new TDriveComboBox(&window, drives);
        DriveComboBox1->SetBounds(16, 16, 169, 19);
        DriveComboBox1->SetFrame(TFrame::Flat2);
        DriveComboBox1->SetDirList(DirectoryListBox1);
        DriveComboBox2 = new TDriveComboBox(&window, drives);
        DriveComboBox2->SetBounds(384, 16, 169, 19);
        DriveComboBox2->SetFrame(TFrame::Flat2);
        DriveComboBox2->SetDirList(DirectoryListBox2);
        FilterComboBox1 = new TFilterComboBox(&window);
        FilterComboBox1->SetBounds(224, 304, 121, 21);
        FilterComboBox1->SetFilter("All files (*.*)|*.*|Jpg|*.Jpg|BMP|*.Bmp|Txt|*.txt");
        FilterComboBox1->SetFileList(FileListBox1);
    }

    // What the window's creation handler does.
    void enterDriveC()
    {
        DirectoryListBox1->SetDirectory(platform::WindowsPath("C:\\"));
        DirectoryListBox2->SetDirectory(platform::WindowsPath("C:\\"));
    }

    QWidget window;
    TFileListBox* FileListBox1;
    TFileListBox* FileListBox2;
    TDirectoryListBox* DirectoryListBox1;
    TDirectoryListBox* DirectoryListBox2;
    TDriveComboBox* DriveComboBox1;
    TDriveComboBox* DriveComboBox2;
    TFilterComboBox* FilterComboBox1;
};

inline QListView* viewOf(QWidget* control)
{
    return control->findChild<QListView*>();
}

inline QComboBox* comboOf(QWidget* control)
{
    return control->findChild<QComboBox*>();
}

// Counts the times a list's rows are built anew: once per re-read.
inline std::unique_ptr<QSignalSpy> rebuildsOf(QWidget* list)
{
    return std::make_unique<QSignalSpy>(viewOf(list)->model(), &QAbstractItemModel::modelReset);
}

// The user picks entry index in a drop-down list, as a mouse choice does.
inline void choose(QWidget* control, int index)
{
    QComboBox* combo = comboOf(control);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

inline QStringList namesOf(const TFileListBox& list)
{
    QStringList names;
    for (const std::string& name : list.Items())
        names << QString::fromStdString(name);
    return names;
}

// Takes away, for as long as it lives, the capabilities that let root read
// and search any folder whatever its permission bits, so that a folder
// without read permission stops this process too.
class PermissionBitsApply {
public:
    PermissionBitsApply()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        reduced[0].effective &= ~bits;
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionBitsApply()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // Whether the folder at path, without read permission, now refuses to be read.
    bool stopReading(const std::string& path) const
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return true;
        ::close(fd);
        return false;
    }

    PermissionBitsApply(const PermissionBitsApply&) = delete;
    PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};
