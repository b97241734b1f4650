// The fetcher's display elements shown by Qt widgets. The widgets belong to the window;
// these only pass the values on.
#pragma once

#include <cstdint>
#include <vector>

#include "net/Displays.h"

class QLabel;
class QProgressBar;

// A QProgressBar counts in int; larger totals are shown scaled down.
class TQtProgressBar : public TProgressBarControl {
public:
    explicit TQtProgressBar(QProgressBar* bar) : FBar(bar) {}
    void SetMax(std::int64_t max) override;
    void SetPosition(std::int64_t position) override;

private:
    QProgressBar* FBar;
    std::int64_t FScale = 1;
};

class TQtLabel : public TTextControl {
public:
    explicit TQtLabel(QLabel* label) : FLabel(label) {}
    void SetText(const std::string& text) override;

private:
    QLabel* FLabel;
};

// A status bar made of labels, one per panel.
class TQtStatusBar : public TStatusBarControl {
public:
    explicit TQtStatusBar(std::vector<QLabel*> panels) : FPanels(std::move(panels)) {}
    void SetPanelText(int index, const std::string& text) override;

private:
    std::vector<QLabel*> FPanels;
};
