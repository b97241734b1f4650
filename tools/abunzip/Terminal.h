// Questions on the controlling terminal: the overwrite question and the password prompt.
#pragma once

#include <string>

namespace abunzip {

// True when the process has a terminal to ask on.
bool HaveTerminal();

// Shows the prompt on the terminal and reads one line (without its end). False at the end
// of input or without a terminal.
bool AskLine(const std::string& prompt, std::string& answer);

// The same with the echo switched off, for passwords.
bool AskSecret(const std::string& prompt, std::string& answer);

}  // namespace abunzip
