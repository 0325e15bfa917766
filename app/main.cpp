#include "app/TForm1.h"
#include "framework/TApplication.h"
#include "resources/Version.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(VersionInfo::FileVersion.data(),
                                                              VersionInfo::FileVersion.size()));

    Application->SetTitle("Тарвек");
    try {
        Application->CreateForm(Form1);
    } catch (const std::exception& error) {
        // Only a layout that does not fit the window's code gets here.
        std::fprintf(stderr, "tarvek: %s\n", error.what());
        return 1;
    }
    return Application->Run();
}
