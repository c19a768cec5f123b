#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <deque>

namespace kelvarin {

// The operator log: a text box that grows a line at a time at the end, for weeks.
//
// It keeps at least the newest Lines lines unless they hold more than the character budget.
// The oldest lines go in batches once TrimLines more have come; past the budget, whole lines
// go from the top until a tenth of the budget is free.
//
// Only the newest lines of the log (an eighth of the budget, at most Lines lines) are in the
// document on screen; older lines wait in a plain list, saved with the rest, until dropped.
// Qt copies a document's whole text when it reclaims removed text, and lays out every line
// a cursor walks over, so removing lines from a large document stalls the window: here the
// document stays small, and what leaves it goes in steps of a sixteenth of its size.
//
// Anything that replaces the whole document (clear(), setPlainText()) starts a new log.
class OperatorLog : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int Lines = 100000;
    static constexpr int TrimLines = 10000;
    static constexpr qsizetype Chars = 16 * 1000 * 1000;

    explicit OperatorLog(QWidget* parent = nullptr);

    void appendLine(const QString& line);

    // The whole log as "Save to file" writes it: every line ended by CR LF, an empty last
    // line too; an empty log gives an empty text.
    QString text() const;
    QStringList lines() const;
    int lineCount() const;
    // Characters held, each line counted with its line end.
    qsizetype characterCount() const;

    qsizetype charBudget() const { return charBudget_; }
    void setCharBudgetForTests(qsizetype chars); // tests use a small one

private:
    int shownLines() const;
    qsizetype shownChars() const;
    void keepBounds();
    void moveOutOfView();
    void dropOldest(int count);
    void removeShownTop(int count);
    void documentChanged(int removed, int added);

    std::deque<QString> older_; // lines that left the document, oldest first
    qsizetype olderChars_ = 0;  // their characters, each with its line end
    qsizetype charBudget_ = Chars;
    bool removing_ = false;
};

} // namespace kelvarin
