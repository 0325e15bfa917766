#include "framework/TForm.h"

TForm::TForm(QWidget* parent)
    : QWidget(parent)
{
}

TForm::~TForm() = default;
