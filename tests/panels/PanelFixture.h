#pragma once

// What the panel tests share: the two panels built as the main window builds
// them, and small probes into the controls' Qt widgets.

#include "panels/TDirectoryListBox.h"
#include "panels/TDriveComboBox.h"
#include "panels/TFileListBox.h"
#include "panels/TFilterComboBox.h"
#include "panels/LiveDriveTable.h"
#include "platform/DriveTable.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/PermissionBitsApply.h"
#include "tests/support/TestDir.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QListView>
#include <QSignalSpy>
#include <QStringList>
#include <QWidget>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
