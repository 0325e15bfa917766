#pragma once

#include "copy/RunOutcome.h"
#include "copy/RunUndo.h"
#include "framework/TEdit.h"
#include "framework/TEvents.h"
#include "framework/TForm.h"
#include "framework/TImage.h"
#include "framework/TLabel.h"
#include "panels/TDirectoryListBox.h"
#include "panels/TDriveComboBox.h"
#include "panels/TFileListBox.h"
#include "panels/TFilterComboBox.h"

// The program's one window. Its settings and controls come from the layout
// resource TForm1.layout; the fields below are found there by name.
class TForm1 : public TForm {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    TEdit* Edit1 = nullptr;
    TFileListBox* FileListBox1 = nullptr;
    TFileListBox* FileListBox2 = nullptr;
    TDirectoryListBox* DirectoryListBox1 = nullptr;
    TDirectoryListBox* DirectoryListBox2 = nullptr;
    TDriveComboBox* DriveComboBox1 = nullptr;
    TDriveComboBox* DriveComboBox2 = nullptr;
    TEdit* Edit2 = nullptr;
    TFilterComboBox* FilterComboBox1 = nullptr;
    TEdit* Edit3 = nullptr;
    TImage* Image3 = nullptr;
    TImage* Image1 = nullptr;
    TImage* Image2 = nullptr;
    TImage* Image4 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;

    Q_INVOKABLE void FormCreate(QObject* Sender);
    Q_INVOKABLE void Image3MouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    Q_INVOKABLE void Image3MouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    Q_INVOKABLE void Image3Click(QObject* Sender);

    // Removes the copies of the last run that are still as the run made
    // them, and tells how it went; then there is nothing left to undo. Ctrl+Z
    // outside the edit boxes and the action of the run's notification call it.
    void UndoLastRun();
    bool CanUndo() const { return !m_undo.Empty(); }

    // A run that lasts longer than this is told of when it ends while the
    // window is not the active one.
    static constexpr double LongRunSeconds = 10.0;

protected:
    void Loaded() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TellOutcome(const RunOutcome& outcome);

    // What the last run of this window made, and which run that was, so
    // that a notification of an earlier one undoes nothing.
    RunUndo m_undo;
    unsigned m_runSerial = 0;
};

extern TForm1* Form1;
