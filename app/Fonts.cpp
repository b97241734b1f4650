/*
 * Builds QFonts from a list of fallback families, with a pixel size and optional bold. Each public
 * function only supplies its own list.
 */
#include "app/Fonts.h"

#include <QStringList>

namespace {

QFont MakeFont(const QStringList& families, int pixelHeight, bool bold)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

}  // namespace

QFont KorvSansFont(int pixelHeight, bool bold)
{
    return MakeFont({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Helvetica")},
                    pixelHeight, bold);
}

QFont KorvSerifFont(int pixelHeight, bool bold)
{
    return MakeFont({QStringLiteral("Liberation Serif"), QStringLiteral("Times New Roman"), QStringLiteral("Times")},
                    pixelHeight, bold);
}
