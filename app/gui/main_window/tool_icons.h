// Tool bar pictures drawn by the program: coloured badges that read on the
// light and the dark skins alike.
#pragma once

#include <QIcon>

QIcon ConvertIcon();  // a play sign on a green badge
QIcon ClipIcon();     // scissors on an orange badge
