#include "ui/OperatorLog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace kelvarin {

namespace {

const QString LineEnd = QStringLiteral("\r\n");

} // namespace

OperatorLog::OperatorLog(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // An undo history of a log that grows for weeks would keep every line ever written.
    setUndoRedoEnabled(false);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int, int removed, int added) { documentChanged(removed, added); });
}

void OperatorLog::appendLine(const QString& line) {
    appendPlainText(line);
    keepBounds();
}

QString OperatorLog::text() const {
    QString text;
    text.reserve(characterCount() + lineCount());
    for (const QString& line : older_) {
        text += line;
        text += LineEnd;
    }
    const QTextDocument* doc = document();
    if (doc->isEmpty())
        return text;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        text += block.text();
        text += LineEnd;
    }
    return text;
}

QStringList OperatorLog::lines() const {
    QStringList lines(older_.begin(), older_.end());
    const QTextDocument* doc = document();
    if (!doc->isEmpty())
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            lines.append(block.text());
    return lines;
}

int OperatorLog::lineCount() const {
    return int(older_.size()) + shownLines();
}

qsizetype OperatorLog::characterCount() const {
    return olderChars_ + shownChars();
}

void OperatorLog::setCharBudgetForTests(qsizetype chars) {
    charBudget_ = chars;
    keepBounds();
}

// An empty document still has one block, and a character for its end.
int OperatorLog::shownLines() const {
    return document()->isEmpty() ? 0 : document()->blockCount();
}

qsizetype OperatorLog::shownChars() const {
    return document()->isEmpty() ? 0 : document()->characterCount();
}

void OperatorLog::keepBounds() {
    moveOutOfView();
    const int lines = lineCount();
    const qsizetype chars = characterCount();
    if (lines <= Lines + TrimLines && chars <= charBudget_)
        return;
    int drop = std::max(lines - Lines, 1);
    if (chars > charBudget_) {
        // Whole lines from the top until a tenth of the budget is free.
        const qsizetype target = chars - charBudget_ * 9 / 10;
        qsizetype freed = 0;
        int n = 0;
        for (auto line = older_.begin(); line != older_.end() && freed < target; ++line, ++n)
            freed += line->size() + 1;
        for (QTextBlock b = document()->begin(); b.isValid() && freed < target; b = b.next(), ++n)
            freed += b.length();
        drop = std::max(drop, n);
    }
    dropOldest(std::min(drop, lines - 1)); // the newest line stays, however long
}

// The document holds at most an eighth of the budget and at most Lines lines; past either,
// its oldest lines move to `older_` until it is a sixteenth below both.
void OperatorLog::moveOutOfView() {
    const qsizetype maxChars = charBudget_ / 8;
    const int lines = shownLines();
    const qsizetype chars = shownChars();
    if (lines <= Lines && chars <= maxChars)
        return;
    const int keepLines = Lines - Lines / 16;
    const qsizetype keepChars = maxChars - maxChars / 16;
    int n = 0;
    qsizetype moved = 0;
    for (QTextBlock b = document()->begin();
         b.next().isValid() && (lines - n > keepLines || chars - moved > keepChars);
         b = b.next(), ++n) {
        older_.push_back(b.text());
        moved += b.length();
    }
    olderChars_ += moved;
    removeShownTop(n);
}

void OperatorLog::dropOldest(int count) {
    if (count <= 0)
        return;
    const int fromOlder = std::min(count, int(older_.size()));
    for (int i = 0; i < fromOlder; ++i) {
        olderChars_ -= older_.front().size() + 1;
        older_.pop_front();
    }
    removeShownTop(count - fromOlder);
}

// Removes the document's first `count` lines. The cursor selects them by position inside an
// edit block: moved block by block it would lay out every line it passes, and placed outside
// an edit block the line it lands on. A reader scrolled up keeps the lines in view; at the
// bottom the view stays at the bottom.
void OperatorLog::removeShownTop(int count) {
    if (count <= 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    const int value = bar->value();
    const bool atBottom = value == bar->maximum();
    QTextCursor cursor(document());
    removing_ = true;
    cursor.beginEditBlock();
    cursor.setPosition(document()->findBlockByNumber(count).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    removing_ = false;
    if (!atBottom)
        bar->setValue(std::max(value - count, 0));
}

void OperatorLog::documentChanged(int removed, int added) {
    if (removing_ || removed == 0)
        return;
    // Nothing of the old document left: a new log, the older lines go too.
    if (document()->characterCount() - added <= 1) {
        older_.clear();
        olderChars_ = 0;
    }
}

} // namespace kelvarin
