#include "framework/TApplication.h"

#include "framework/TForm.h"
#include "framework/THintWindow.h"

#include <QApplication>
#include <QMessageBox>

#include <iostream>
#include <stdexcept>

TApplication* Application = nullptr;

TApplication::TApplication()
{
    if (QApplication::instance() == nullptr)
        throw std::logic_error("TApplication needs a QApplication");
    initialize();
}

TApplication::TApplication(int& argc, char** argv)
{
    if (QApplication::instance() == nullptr)
        m_ownApplication = std::make_unique<QApplication>(argc, argv);
    initialize();
}

TApplication::~TApplication()
{
    m_forms.clear();
    m_hintWindow.reset();
    if (Application == this)
        Application = nullptr;
}

void TApplication::initialize()
{
    if (Application != nullptr)
        throw std::logic_error("only one TApplication may exist");
    Application = this;
}

void TApplication::Dispatch(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        if (Application != nullptr)
            Application->ShowException(e);
        else
            std::cerr << e.what() << '\n';
    } catch (...) {
        if (Application != nullptr)
            Application->ShowMessageBox("Unknown exception");
        else
            std::cerr << "Unknown exception\n";
    }
}

void TApplication::SetTitle(const std::string& title)
{
    if (m_title == title)
        return;
    m_title = title;
}

void TApplication::SetIcon(const QIcon& icon)
{
    m_icon = icon;
    QApplication::setWindowIcon(icon);
}

void TApplication::adoptForm(TForm* form)
{
    m_forms.emplace_back(form);
    if (m_mainForm == nullptr)
        m_mainForm = form;
}

int TApplication::Run()
{
    if (m_mainForm != nullptr)
        m_mainForm->show();
    return QApplication::exec();
}

void TApplication::ShowException(const std::exception& e)
{
    ShowMessageBox(e.what());
}

void TApplication::ShowMessageBox(const std::string& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(m_title), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.exec();
}

void TApplication::SetHintPause(int milliseconds)
{
    m_hintPause = milliseconds;
}

void TApplication::SetHintShortPause(int milliseconds)
{
    m_hintShortPause = milliseconds;
}

void TApplication::SetHintHidePause(int milliseconds)
{
    m_hintHidePause = milliseconds;
}

void TApplication::SetShowHint(bool showHint)
{
    m_showHint = showHint;
}

void TApplication::CancelHint()
{
    if (m_hintWindow != nullptr)
        m_hintWindow->hide();
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}
