// The installer's fonts: metric-compatible free fonts in the places of the Windows fonts
// its layouts were drawn with, sized in pixels so that the layouts hold at any DPI.
#pragma once

#include <QFont>

// In place of "MS Sans Serif".
QFont KorvSansFont(int pixelHeight, bool bold = false);
// In place of "Times New Roman".
QFont KorvSerifFont(int pixelHeight, bool bold = false);
