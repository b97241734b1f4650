#include "app/QtDisplays.h"

#include <algorithm>
#include <climits>

#include <QLabel>
#include <QProgressBar>

void TQtProgressBar::SetMax(std::int64_t max)
{
    max = std::max<std::int64_t>(max, 0);
    FScale = max / INT_MAX + 1;
    // A maximum of 0 (total unknown) makes the bar show that it is busy.
    FBar->setRange(0, static_cast<int>(max / FScale));
}

void TQtProgressBar::SetPosition(std::int64_t position)
{
    // QProgressBar ignores a value outside its range; a count past the announced total
    // shows as full.
    const std::int64_t value = std::clamp<std::int64_t>(position / FScale, 0, FBar->maximum());
    FBar->setValue(static_cast<int>(value));
}

void TQtLabel::SetText(const std::string& text)
{
    FLabel->setText(QString::fromStdString(text));
}

void TQtStatusBar::SetPanelText(int index, const std::string& text)
{
    if (index >= 0 && static_cast<std::size_t>(index) < FPanels.size())
        FPanels[static_cast<std::size_t>(index)]->setText(QString::fromStdString(text));
}
