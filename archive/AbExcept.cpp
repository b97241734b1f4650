/*
 * Builds the archive errors' messages and sorts errors for item-failure reports. AbFormat puts the
 * leaf constructors' arguments into the table text that AbMessageText gives for each code, and
 * EAbBadStream adds a wrapped error's text. AbClassifyError turns any error, whether caught or
 * held as an exception_ptr, into a class and code pair.
 */
#include "archive/AbExcept.h"

#include <cstdio>

#include "archive/AbConst.h"

std::string AbFormat(const std::string& text, std::initializer_list<AbFormatArg> args)
{
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' at the very end of the text is copied as it stands.
        if (c != '%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char spec = text[i + 1];
        if (spec == '%') {
            out += '%';
            ++i;
            continue;
        }
        // An unknown spec, or a spec with no argument left, keeps the '%' and lets the spec
        // character be copied on the next pass; for example, "%d%d" with the one argument 5 gives
        // "5%d".
        if ((spec != 'd' && spec != 's' && spec != 'x') || arg == args.end()) {
            out += c;
            continue;
        }
        ++i;
        // A string argument at a %d or %x place is inserted as it stands, and a number at a %s
        // place is printed in decimal.
        if (const auto* n = std::get_if<std::int64_t>(&*arg)) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, spec == 'x' ? "%llX" : "%lld",
                          static_cast<long long>(*n));
            out += buffer;
        } else {
            out += std::get<std::string>(*arg);
        }
        ++arg;
    }
    return out;
}

EAbException::EAbException(FromTable, std::int32_t code)
    : rtl::Exception(AbMessageText(code)), ErrorCode(code)
{
}

EAbBadStream::EAbBadStream() : EAbException(FromTable{}, abcode::BadStream) {}

EAbBadStream::EAbBadStream(std::exception_ptr inner)
    : EAbException(FromTable{}, abcode::BadStream), InnerException(inner)
{
    // A null inner pointer, or an inner error not derived from std::exception, leaves the added
    // line empty, so the message still ends in "\r\n".
    std::string innerMessage;
    try {
        if (inner)
            std::rethrow_exception(inner);
    } catch (const std::exception& e) {
        innerMessage = e.what();
    } catch (...) {
    }
    SetMessage(Message() + "\r\n" + innerMessage);
}

EAbBBSReadTooManyBytes::EAbBBSReadTooManyBytes(std::int64_t count)
    : EAbZipException(abcode::BBSReadTooManyBytes, AbFormat(AbMessageText(abcode::BBSReadTooManyBytes), {count}))
{
}

EAbBBSWriteTooManyBytes::EAbBBSWriteTooManyBytes(std::int64_t count)
    : EAbZipException(abcode::BBSWriteTooManyBytes, AbFormat(AbMessageText(abcode::BBSWriteTooManyBytes), {count}))
{
}

EAbVMSInvalidOrigin::EAbVMSInvalidOrigin(std::int64_t origin)
    : EAbZipException(abcode::VMSInvalidOrigin, AbFormat(AbMessageText(abcode::VMSInvalidOrigin), {origin}))
{
}

EAbVMSErrorOpenSwap::EAbVMSErrorOpenSwap(const std::string& swapName)
    : EAbZipException(abcode::VMSErrorOpenSwap, AbFormat(AbMessageText(abcode::VMSErrorOpenSwap), {swapName}))
{
}

EAbVMSSeekFail::EAbVMSSeekFail(const std::string& swapName)
    : EAbZipException(abcode::VMSSeekFail, AbFormat(AbMessageText(abcode::VMSSeekFail), {swapName}))
{
}

EAbVMSReadFail::EAbVMSReadFail(std::int64_t count, const std::string& swapName)
    : EAbZipException(abcode::VMSReadFail, AbFormat(AbMessageText(abcode::VMSReadFail), {count, swapName}))
{
}

EAbVMSWriteFail::EAbVMSWriteFail(std::int64_t count, const std::string& swapName)
    : EAbZipException(abcode::VMSWriteFail, AbFormat(AbMessageText(abcode::VMSWriteFail), {count, swapName}))
{
}

EAbAbortProgress::EAbAbortProgress() : rtl::Exception(AbMessageText(abcode::UserAbort)) {}

TAbErrorInfo AbClassifyError(const std::exception& error)
{
    // The EAbException test comes first, so every error of the archive family reports its own
    // code.
    if (const auto* e = dynamic_cast<const EAbException*>(&error))
        return {ecAbException, e->ErrorCode};
    if (const auto* e = dynamic_cast<const rtl::EInOutError*>(&error))
        return {ecInOutError, e->ErrorCode};
    if (dynamic_cast<const rtl::EFilerError*>(&error))
        return {ecFilerError, 0};
    if (dynamic_cast<const rtl::EFOpenError*>(&error))
        return {ecFileOpenError, 0};
    if (dynamic_cast<const rtl::EFCreateError*>(&error))
        return {ecFileCreateError, 0};
    return {ecOther, 0};
}

TAbErrorInfo AbClassifyError(std::exception_ptr error)
{
    // Rethrowing is the only way to reach the held object; a null pointer and a non-standard error
    // both fall through to ecOther.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return AbClassifyError(e);
    } catch (...) {
    }
    return {ecOther, 0};
}
