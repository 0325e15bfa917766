#include "app/TForm1.h"
#include "framework/TApplication.h"
#include "framework/TClassRegistry.h"
#include "resources/Version.h"

#include <QCoreApplication>
#include <QIcon>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(VersionInfo::FileVersion.data(),
                                                              VersionInfo::FileVersion.size()));
    // The panel kinds live above the framework, so the program makes them
    // known to the layout reader itself.
    RegisterClass<TDriveComboBox>();
    RegisterClass<TDirectoryListBox>();
    RegisterClass<TFileListBox>();
    RegisterClass<TFilterComboBox>();

    Application->SetTitle("Тарвек");
    Application->SetIcon(QIcon(QStringLiteral(":/window/mainicon.png")));
    try {
        Application->CreateForm(Form1);
    } catch (const std::exception& error) {
        // Only a layout that does not fit the window's code gets here.
        std::fprintf(stderr, "tarvek: %s\n", error.what());
        return 1;
    }
    return Application->Run();
}
