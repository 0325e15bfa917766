#pragma once

#include <QWidget>

#include <string>

// The edge a control draws inside its bounds, around the widget it hosts:
// Flat1 is one shadow line, Flat2 adds a light line inside it.
enum class TFrame { None, Flat1, Flat2 };

// The base of every control: a Qt widget seen through the properties the
// window's layout sets (bounds, name, hint, tab place, visibility, frame).
// A windowed control hosts one Qt widget that fills it inside the frame and
// takes the keyboard focus for it.
class TControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(std::string Name READ Name WRITE SetName)
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int Width READ Width WRITE SetWidth)
    Q_PROPERTY(int Height READ Height WRITE SetHeight)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(std::string Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
    Q_PROPERTY(int TabOrder READ TabOrder WRITE SetTabOrder)
    Q_PROPERTY(TFrame Frame READ Frame WRITE SetFrame)
    Q_PROPERTY(std::string AccessibleName READ AccessibleName WRITE SetAccessibleName)

public:
    explicit TControl(QWidget* parent = nullptr);

    std::string Name() const;
    void SetName(const std::string& name);

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetBounds(int left, int top, int width, int height);
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);

    bool Visible() const { return m_visible; }
    // The framework's own setter, beside Qt's setVisible, which it calls.
    void SetVisible(bool visible); // NOLINT(bugprone-virtual-near-miss)

    // The hint is stored here and shown by the application object; screen
    // readers get it as the control's description.
    const std::string& Hint() const { return m_hint; }
    void SetHint(const std::string& hint);
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool showHint);

    // The control's place in the window's tab order; -1 until one is given.
    int TabOrder() const { return m_tabOrder; }
    void SetTabOrder(int tabOrder);

    TFrame Frame() const { return m_frame; }
    void SetFrame(TFrame frame);

    // What a screen reader calls the control; it is told nowhere on screen.
    // A windowed control hands it, like the hint, to the widget it hosts,
    // which is the one the keyboard and screen readers reach.
    const std::string& AccessibleName() const { return m_accessibleName; }
    void SetAccessibleName(const std::string& name);

protected:
    // Makes widget (a child of this control) fill the inside of the frame.
    void hostWidget(QWidget* widget);
    // Called once the accessible name has changed, for parts of the control
    // that a screen reader reaches on their own.
    virtual void accessibleNameChanged();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int frameWidth() const;
    void placeHostedWidget();
    QWidget* accessibleWidget();

    std::string m_hint;
    std::string m_accessibleName;
    bool m_showHint = false;
    int m_tabOrder = -1;
    bool m_visible = true;
    TFrame m_frame = TFrame::None;
    QWidget* m_hosted = nullptr;
};
