// The windows the main window opens, as the program has them: one seams
// class for the whole application. Each window's issue overrides its entry
// here (the others keep MainWindowSeams' defaults), and main.cpp hands one
// ApplicationSeams to the main window.
#pragma once

#include "app/gui/main_window/main_window_seams.h"

class ApplicationSeams : public MainWindowSeams {
public:
    // The expert options wizard on the job, modal; true on "Finish".
    bool RunOptionsWizard(QWidget* parent, VobInfo& job, FocusControl focus) override;
    // The about box, modal.
    void ShowAbout(QWidget* parent) override;
};
