#pragma once

#include <QString>
#include <QWidget>

// The small window a control's hint is shown in: the palette's tooltip
// colours, the text whole, wrapped only where it would be wider than the screen.
class THintWindow : public QWidget {
    Q_OBJECT

public:
    THintWindow();
    ~THintWindow() override;

    // Shows text with its top-left corner just below the pointer, moved
    // left or above the pointer where the screen would cut it off. On
    // Wayland, where no window knows its place on the screen, the hint is
    // shown as a child of owner's window and kept within that window's frame.
    void ActivateHint(const QPoint& pointer, const QString& text, const QWidget* owner = nullptr);
    void ReleaseHint();

    const QString& Text() const { return m_text; }

    // How far below the pointer the hint's top edge lies.
    static constexpr int PointerMargin = 20;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};
