#pragma once

#include <QIcon>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class TForm;
class THintWindow;

// The program object: its title and icon, its forms, the message loop, the
// tooltips of every control and the error box for whatever a handler throws.
// There is one at a time, reachable through Application.
class TApplication : public QObject {
    Q_OBJECT

public:
    // Uses the QApplication that already exists (tests make their own).
    TApplication();
    // Creates the QApplication from the command line, which is otherwise ignored.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Runs call; whatever escapes it is shown in the error box when an
    // application object exists, otherwise written to standard error. Nothing
    // is ever rethrown, so Qt's event loop never sees an exception.
    static void Dispatch(const std::function<void()>& call);

    // The caption of the error box and of the program's task-bar entry.
    const std::string& Title() const { return m_title; }
    void SetTitle(const std::string& title);

    // The icon every window of the program shows.
    QIcon Icon() const { return m_icon; }
    void SetIcon(const QIcon& icon);

    // Creates a form of kind T, reads its layout, fires its OnCreate and keeps
    // it until the application ends. The first form created is the main form.
    template <typename T>
    void CreateForm(T*& reference)
    {
        reference = new T();
        adoptForm(reference);
    }
    TForm* MainForm() const { return m_mainForm; }

    // Shows the main form and runs the message loop until it closes; returns the exit code.
    int Run();

    // Shows the modal error box for e and returns when the user has pressed OK.
    void ShowException(const std::exception& e);
    // The same box for a bare message; the "." rule is applied here.
    void ShowMessageBox(const std::string& message);

    // Tooltip timing in milliseconds: the wait before a hint shows, the wait
    // when moving from one hinted control to the next while one shows, and how
    // long a hint stays.
    int HintPause() const { return m_hintPause; }
    void SetHintPause(int milliseconds);
    int HintShortPause() const { return m_hintShortPause; }
    void SetHintShortPause(int milliseconds);
    int HintHidePause() const { return m_hintHidePause; }
    void SetHintHidePause(int milliseconds);

    // Whether any control's hint is shown at all.
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool showHint);

    // The hint window, for tests and for the window to hide it.
    THintWindow* HintWindow() const { return m_hintWindow.get(); }
    void CancelHint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initialize();
    void adoptForm(TForm* form);

    std::unique_ptr<QApplication> m_ownApplication;
    std::string m_title;
    QIcon m_icon;
    std::vector<std::unique_ptr<TForm>> m_forms;
    TForm* m_mainForm = nullptr;
    int m_hintPause = 500;
    int m_hintShortPause = 0;
    int m_hintHidePause = 2500;
    bool m_showHint = true;
    std::unique_ptr<THintWindow> m_hintWindow;
};

// The one application object, or nullptr before it is created and after it ends.
extern TApplication* Application;
