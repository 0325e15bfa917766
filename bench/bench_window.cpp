// Builds the real window in-process, offscreen, and reports where start-up
// spends its time and how often the logo was decoded over several repaints.

#include "app/TForm1.h"
#include "framework/TApplication.h"
#include "framework/TJPEGImage.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer clock;
    clock.start();
    TApplication application(argc, argv);
    const double applicationReady = double(clock.nsecsElapsed()) / 1e6;

    Application->CreateForm(Form1);
    const double formCreated = double(clock.nsecsElapsed()) / 1e6;

    if (!QTest::qWaitForWindowExposed(Form1))
        return 1;
    const double shown = double(clock.nsecsElapsed()) / 1e6;
    for (int i = 0; i < 5; ++i)
        Form1->grab();

    std::printf("application object %.1f ms, window created %.1f ms, shown %.1f ms\n", applicationReady, formCreated,
                shown);
    std::printf("logo decodes after 6 paints: %d (must be 1)\n", TJPEGImage::DecodeCount());
    return TJPEGImage::DecodeCount() == 1 ? 0 : 1;
}
