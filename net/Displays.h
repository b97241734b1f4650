// The display elements a fetcher reports to. The program implements them with its widgets;
// tests record what they receive. The fetcher never owns them.
#pragma once

#include <cstdint>
#include <string>

// A control that shows one text (a label).
class TTextControl {
public:
    virtual ~TTextControl() = default;
    virtual void SetText(const std::string& text) = 0;
};

// A status bar with numbered panels (the fetcher uses panels 0 and 1).
class TStatusBarControl {
public:
    virtual ~TStatusBarControl() = default;
    virtual void SetPanelText(int index, const std::string& text) = 0;
};

// A progress bar from 0 to its maximum. A maximum of 0 means the total is unknown.
class TProgressBarControl {
public:
    virtual ~TProgressBarControl() = default;
    virtual void SetMax(std::int64_t max) = 0;
    virtual void SetPosition(std::int64_t position) = 0;
};
