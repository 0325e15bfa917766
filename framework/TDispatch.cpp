#include "framework/TDispatch.h"

#include <QtGlobal>

#include <exception>
#include <utility>

namespace {

// Handlers run on the GUI thread only, and so does whoever sets the reporter.
TDispatch::Reporter& reporter()
{
    static TDispatch::Reporter current;
    return current;
}

// Through Qt's message log, whose handler the program sets to write every
// line in its one form.
void writeToStandardError(const char* message)
{
    qWarning("%s", message);
}

} // namespace

void TDispatch::Run(const std::function<void()>& call)
{
    // A copy, so that a reporter replaced while it shows a message lives on.
    const Reporter report = reporter();
    try {
        try {
            call();
        } catch (const std::exception& e) {
            if (!report)
                throw;
            report(e.what());
        } catch (...) {
            if (!report)
                throw;
            report("Unknown exception");
        }
    } catch (const std::exception& e) {
        writeToStandardError(e.what());
    } catch (...) {
        writeToStandardError("Unknown exception");
    }
}

void TDispatch::SetReporter(Reporter newReporter)
{
    reporter() = std::move(newReporter);
}
