#pragma once

// What a label puts on the screen of its text.

#include <QAbstractButton>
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

// The text `button` shows: its text without the mnemonic marks ("&Yes" shows
// "Yes", "&&" shows "&").
inline QString shown_text(const QAbstractButton* button) {
  QString shown;
  const QString text = button->text();
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

}  // namespace testsupport
