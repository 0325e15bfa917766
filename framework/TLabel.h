#pragma once

#include "framework/TControl.h"

#include <QPointer>

#include <string>

// A caption drawn straight on the window's surface, behind nothing of its
// own. With AutoSize on (the default) it is exactly as large as its text in
// its font, its top-left corner staying where it is.
class TLabel : public TControl {
    Q_OBJECT
    Q_PROPERTY(std::string Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TControl* FocusControl READ FocusControl WRITE SetFocusControl)

public:
    explicit TLabel(QWidget* parent = nullptr);

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& caption);

    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);

    // The control this label captions. It changes nothing on screen; screen
    // readers name that control by the caption and tie the two together.
    TControl* FocusControl() const { return m_focusControl; }
    void SetFocusControl(TControl* control);

    // Called by the layout reader once the whole layout is read, so that a
    // Width or Height given after the caption does not outlast AutoSize.
    Q_INVOKABLE void Loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void adjustBounds();

    std::string m_caption;
    bool m_autoSize = true;
    QPointer<TControl> m_focusControl;
};
