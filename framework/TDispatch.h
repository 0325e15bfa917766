#pragma once

#include <functional>
#include <string>

// Runs the program's event handlers so that nothing they throw reaches Qt's
// event loop. The application object, while it exists, is the reporter that
// shows what escapes a handler; the controls need to know nothing of it.
class TDispatch {
public:
    // Shows a message to the user; it may throw, as a handler may.
    using Reporter = std::function<void(const std::string& message)>;

    // Runs call; whatever escapes it goes to the reporter, or to standard
    // error when there is none or the reporter throws in turn. Nothing is
    // ever rethrown. An exception that is no std::exception reads "Unknown
    // exception".
    static void Run(const std::function<void()>& call);

    // Makes reporter the one that is told; an empty one leaves standard error.
    static void SetReporter(Reporter reporter);
};
