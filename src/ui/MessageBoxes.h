#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kelvarin {

// The program's message boxes, in one place so that tests can answer them.
struct MessageBoxes {
    enum class Kind { Error, Information };
    enum class Answer { Yes, No, Cancel };

    // The error box of the top-level handler: the error's text, titled with the
    // application's title.
    static void error(QWidget* parent, const QString& text);
    // A plain message box, e.g. "Не указан COM-порт!".
    static void information(QWidget* parent, const QString& text);
    // "Confirm" with "&Yes" (default), "&No" and "Cancel".
    static Answer confirm(QWidget* parent, const QString& text);

    // Tests replace the boxes: `shown` sees every box; `answer` answers confirmations.
    struct TestHook {
        std::function<void(Kind, const QString&)> shown;
        std::function<Answer(const QString&)> answer;
    };
    static void setTestHook(TestHook hook);
    static void clearTestHook();
};

// Runs an event handler behind the top-level handler: an error that leaves it is shown in
// the error box and the program goes on. Returns false when the handler failed.
template <typename F> bool guarded(QWidget* parent, F&& handler);

} // namespace kelvarin

#include "ui/MessageBoxes_impl.h"
