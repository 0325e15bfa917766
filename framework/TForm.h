#pragma once

#include "framework/TEvents.h"

#include <QWidget>

// A dialog-framed window whose controls come from a layout resource.
class TForm : public QWidget {
    Q_OBJECT

public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;
};
