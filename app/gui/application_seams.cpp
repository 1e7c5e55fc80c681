// The application's windows behind the main window's seams (see application_seams.h).
#include "app/gui/application_seams.h"

#include "app/gui/about_box/about_box.h"
#include "app/gui/options_wizard/options_wizard.h"

bool ApplicationSeams::RunOptionsWizard(QWidget* parent, VobInfo& job, FocusControl focus)
{
    TSarnevoOutputOptionForm wizard(job, parent);
    wizard.SetFocusControl(focus);
    return wizard.exec() == 1;
}

void ApplicationSeams::ShowAbout(QWidget* parent)
{
    TAboutForm about(parent);
    about.exec();
}
