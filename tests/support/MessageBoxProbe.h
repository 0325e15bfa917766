/*
 * Polls every 5 ms for the active modal widget. When it is a visible QMessageBox, the probe copies
 * what the box shows into a Box, then clicks OK, or rejects a box that has no OK button. The timer
 * fires only while an event loop turns, such as the loop that runs inside the box's exec.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <vector>

// Answers every modal message box that opens while it lives: records what the
// box shows, then presses its OK button, as a user would.
class MessageBoxProbe : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QList<QAbstractButton*>::size_type buttonCount = 0;
        bool hasOk = false;
        Qt::TextFormat format = Qt::AutoText;
        Qt::WindowModality modality = Qt::NonModal;
        bool parentless = false;
    };

    MessageBoxProbe()
    {
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxProbe::answer);
        m_timer.start(5);
    }

    const std::vector<Box>& boxes() const { return m_boxes; }

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box not shown yet is left alone, and the next tick tries again.
        if (box == nullptr || !box->isVisible())
            return;
        Box seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttonCount = box->buttons().size();
        seen.hasOk = box->button(QMessageBox::Ok) != nullptr;
        seen.format = box->textFormat();
        seen.modality = box->windowModality();
        seen.parentless = box->parentWidget() == nullptr;
        m_boxes.push_back(seen);
        // Clicking OK closes the box as a user's click would; reject is the way out for a box
        // without OK.
        if (seen.hasOk)
            box->button(QMessageBox::Ok)->click();
        else
            box->reject();
    }

    QTimer m_timer;
    std::vector<Box> m_boxes;
};
