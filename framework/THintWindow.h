#pragma once

#include <QWidget>

// The small window a control's hint is shown in.
class THintWindow : public QWidget {
    Q_OBJECT

public:
    THintWindow();
    ~THintWindow() override;
};
