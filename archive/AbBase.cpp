/*
 * Gives the archive components' version as one fixed text.
 */
#include "archive/AbBase.h"

std::string TAbBaseComponent::Version() const
{
    return "3.05";
}
