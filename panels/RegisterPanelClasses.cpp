/*
 * Calls RegisterClass once for each of the four panel kinds; it must run before any layout that
 * names one of them is read.
 */
#include "panels/RegisterPanelClasses.h"

#include "framework/TClassRegistry.h"
#include "panels/TDirectoryListBox.h"
#include "panels/TDriveComboBox.h"
#include "panels/TFileListBox.h"
#include "panels/TFilterComboBox.h"

void RegisterPanelClasses()
{
    RegisterClass<TDriveComboBox>();
    RegisterClass<TDirectoryListBox>();
    RegisterClass<TFileListBox>();
    RegisterClass<TFilterComboBox>();
}
