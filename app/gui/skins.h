// Skins: one Qt style sheet per stored skin, embedded in the program and
// applied to the whole application, so every window changes its look at once.
#pragma once

#include <QString>

// Embedded resources and the widget style the skins are drawn over. Call once
// after the QApplication exists, before any window is made.
void InitGui();

// The style sheet of StoredSkinTable entry `index`; "" when there is none.
QString SkinStyleSheet(int index);
// Applies the skin of entry `index` to the application; false when it has none.
bool ApplySkin(int index);
// The entry last applied, or -1.
int CurrentSkin();
