#pragma once

// Makes the control kinds that Qt does not know reachable by screen readers:
// the picture (a push button when it can be clicked, an image otherwise), the
// label, the edit box, which its label names, and the combo box, which Qt
// would name by its chosen entry. Qt's own list view serves the list control
// as it is. Names and descriptions come from TControl (AccessibleName, Hint).
class TAccessibility {
public:
    // Registers the interfaces with Qt; calling it again changes nothing.
    static void Install();
};
