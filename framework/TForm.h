#pragma once

#include "framework/TEvents.h"

#include <QString>
#include <QWidget>

#include <stdexcept>
#include <string>
#include <vector>

class TControl;

// A window whose settings and controls come from a layout resource. The
// dialog frame has a close box only and a fixed size; Left and Top place the
// outer frame, ClientWidth and ClientHeight size the inside exactly. The
// controls take the focus in their TabOrder, and the first of them gets it
// when the window is first activated. Shown, the window stays inside the work
// area of its screen (the screen less its panels).
class TForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE SetLeft)
    Q_PROPERTY(int Top READ Top WRITE SetTop)
    Q_PROPERTY(int ClientWidth READ ClientWidth WRITE SetClientWidth)
    Q_PROPERTY(int ClientHeight READ ClientHeight WRITE SetClientHeight)
    Q_PROPERTY(std::string Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TFormBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(bool DoubleBuffered READ DoubleBuffered WRITE SetDoubleBuffered)
    Q_PROPERTY(TNotifyEvent OnCreate READ OnCreate WRITE SetOnCreate)

public:
    enum TFormBorderStyle { bsSizeable, bsDialog };
    Q_ENUM(TFormBorderStyle)

    // clBtnFace is the desktop's face colour; clGradientInactiveCaption the
    // light end of an inactive caption, fixed at RGB 215, 228, 242 here.
    enum TColor { clBtnFace, clGradientInactiveCaption };
    Q_ENUM(TColor)

    explicit TForm(QWidget* parent = nullptr);

    ~TForm() override;

    // Reads the layout, calls Loaded, fires OnCreate (an error there is shown
    // in the error box and creation goes on) and shows the window when the
    // layout made it visible. A broken layout throws ELayoutError.
    void Create();

    // The layout resource Create reads; by default ":/layouts/<class name>.layout".
    virtual QString LayoutResource() const;

    std::string Name() const { return objectName().toStdString(); }

    int Left() const { return x(); }
    void SetLeft(int left);
    int Top() const { return y(); }
    void SetTop(int top);
    int ClientWidth() const { return width(); }
    void SetClientWidth(int clientWidth);
    int ClientHeight() const { return height(); }
    void SetClientHeight(int clientHeight);

    std::string Caption() const { return windowTitle().toStdString(); }
    void SetCaption(const std::string& caption);

    TFormBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TFormBorderStyle borderStyle);

    TColor Color() const { return m_color; }
    void SetColor(TColor color);

    // Before creation is complete this only records whether to show the window then.
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible); // NOLINT(bugprone-virtual-near-miss)

    // Qt composes every widget off screen already; the flag is kept for the window's code.
    bool DoubleBuffered() const { return m_doubleBuffered; }
    void SetDoubleBuffered(bool doubleBuffered);

    TNotifyEvent OnCreate() const { return m_onCreate; }
    void SetOnCreate(const TNotifyEvent& onCreate) { m_onCreate = onCreate; }

    // Whether the window is at work that holds its input (a copy run): a
    // screen reader sees the window's busy state, and is told when it changes.
    bool Busy() const { return m_busy; }
    void SetBusy(bool busy);

    // The control of that name and kind; throws std::runtime_error when there is none.
    template <typename T> T* FindControl(const std::string& name) const
    {
        T* control = qobject_cast<T*>(findControl(name));
        if (control == nullptr)
            throw std::runtime_error(Name() + " has no " + T::staticMetaObject.className() + " named " + name);
        return control;
    }

signals:
    // The window was closed; the application ends when its main form is.
    void Closed();

protected:
    // Runs once the layout is read and linked, before OnCreate: the place for
    // a window class to look up its controls.
    virtual void Loaded();

    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TControl* findControl(const std::string& name) const;
    std::vector<QWidget*> tabTargets() const;
    void applyBorderStyle();
    void applyClientSize(int clientWidth, int clientHeight);
    void keepInsideWorkArea();

    // Until Create has run, Visible is only recorded. Once shown, the window
    // is placed again until the window manager has put its frame round it.
    enum class Stage { Reading, Placing, Created };

    Stage m_stage = Stage::Reading;
    TFormBorderStyle m_borderStyle = bsSizeable;
    TColor m_color = clBtnFace;
    bool m_visible = false;
    bool m_doubleBuffered = false;
    bool m_busy = false;
    TNotifyEvent m_onCreate;
};
