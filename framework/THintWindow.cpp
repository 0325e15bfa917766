#include "framework/THintWindow.h"

THintWindow::THintWindow()
    : QWidget(nullptr, Qt::ToolTip)
{
}

THintWindow::~THintWindow() = default;
