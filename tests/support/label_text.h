#pragma once

// What a label puts on the screen of its text.

#include <QLabel>
#include <QTextDocument>

namespace testsupport {

// The text `label` shows: its text itself when the label takes it as plain
// text, else what is left of it once rendered (tags gone, entities resolved),
// as the label's own text format and the toolkit's guess decide.
inline QString shown_text(const QLabel* label) {
  const QString text = label->text();
  if (label->textFormat() == Qt::PlainText || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(text)))
    return text;
  QTextDocument document;
  if (label->textFormat() == Qt::MarkdownText)
    document.setMarkdown(text);
  else
    document.setHtml(text);
  return document.toPlainText();
}

}  // namespace testsupport
