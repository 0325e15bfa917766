#pragma once

#include "framework/TNotification.h"

#include <QIcon>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class TForm;
class TSignalWatcher;
class TQtTranslation;
class THintManager;
class THintWindow;

// The program object: its title and icon, its forms, the message loop, the
// tooltips of every control and the error box for whatever a handler throws
// (it is TDispatch's reporter while it exists).
// There is one at a time, reachable through Application.
class TApplication : public QObject {
    Q_OBJECT

public:
    // Uses the QApplication that already exists (tests make their own).
    TApplication();
    // Creates the QApplication from the command line, which is otherwise
    // ignored, and takes up the signals that end a session: SIGTERM, SIGHUP
    // and SIGINT stop the work of a held-input loop first, then end the
    // program as the signal would have.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The caption of every error box. It starts as the program file's name
    // without folder and extension.
    const std::string& Title() const { return m_title; }
    void SetTitle(const std::string& title);

    // The icon of every window of the program: MAINICON until set otherwise.
    QIcon Icon() const { return m_icon; }
    void SetIcon(const QIcon& icon);

    // Creates a form of kind T, stores it in reference, then reads its layout,
    // calls its Loaded, fires its OnCreate and shows it when the layout makes
    // it visible (TForm::Create). The application keeps the form until it
    // ends; the first form created is the main form. A broken layout throws
    // ELayoutError.
    template <typename T> void CreateForm(T*& reference)
    {
        reference = new T();
        adoptForm(reference);
    }
    TForm* MainForm() const { return m_mainForm; }

    // Shows the main form if it is hidden and runs the message loop until it
    // closes; returns the exit code, 0.
    int Run();

    // Shows the modal error box with e's message and returns when the user has pressed OK.
    void ShowException(const std::exception& e);
    // The same box for a bare message: captioned with the title, the stop
    // icon, one OK button, and "." added when the message is not empty and
    // its last character's code point is greater than that of ".".
    void ShowMessageBox(const std::string& message);

    // A button of a notification: its label and what choosing it does.
    struct NotifyAction {
        std::string label;
        std::function<void()> onChosen;
    };

    // A desktop notification under the title, with the program's icon; each
    // replaces the one before. Plain text; nothing waits for it to be shown.
    // Where the notification service shows actions, it carries actions; the
    // one chosen is called later on this thread, as long as no other
    // notification has replaced this one.
    // A critical one stays until the person dismisses it.
    void Notify(const std::string& summary, const std::string& body, std::vector<NotifyAction> actions = {},
                TNotification::Urgency urgency = TNotification::Urgency::Normal);

    // Tooltip timing in milliseconds: the wait before a hint shows (500), the
    // wait when moving on from a control whose hint is showing to another one
    // (0), and how long a hint stays (2500).
    int HintPause() const;
    void SetHintPause(int milliseconds);
    int HintShortPause() const;
    void SetHintShortPause(int milliseconds);
    int HintHidePause() const;
    void SetHintHidePause(int milliseconds);

    // Whether any control's hint is shown at all.
    bool ShowHint() const;
    void SetShowHint(bool showHint);

    // The window hints are shown in.
    THintWindow* HintWindow() const;
    void CancelHint();

private:
    void initialize();
    void adoptForm(TForm* form);
    void endSession(int signal);

    std::unique_ptr<QApplication> m_ownApplication;
    std::unique_ptr<TQtTranslation> m_qtTranslation;
    std::string m_title;
    QIcon m_icon;
    std::unique_ptr<THintManager> m_hints;
    std::unique_ptr<TSignalWatcher> m_signals;
    std::unique_ptr<TNotification> m_notification;
    std::vector<NotifyAction> m_notifyActions;
    std::vector<std::unique_ptr<TForm>> m_forms;
    TForm* m_mainForm = nullptr;
};

// The one application object, or nullptr before it is created and after it ends.
extern TApplication* Application;
